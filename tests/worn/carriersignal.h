// Synthetic carriers for the worn-record stages' tests: the analytic carrier
// band z[n] of one wall as the chain's complex band-pass would deliver it,
// made here from first principles (phase integrated from the deviation, noise
// and hits shaped by a band-pass of this file's own), so that a stage is
// tested against what it is meant to see, not against the chain.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace zelvane::worntest {

using complexrun = std::vector<std::complex<float>>;
inline constexpr double resthz = 30000;

// The carrier band 20-45 kHz as a complex FIR (windowed sinc shifted to the
// band's centre), unit gain in the band.
inline std::vector<std::complex<double>> carrierband(double rate, int taps = 129)
{
    const double centre = 32500;
    const double half = 12500;
    std::vector<std::complex<double>> h(static_cast<std::size_t>(taps));
    const int mid = taps / 2;
    for (int k = 0; k < taps; ++k) {
        const double t = k - mid;
        const double sinc = t == 0 ? 2 * half / rate : std::sin(2 * std::numbers::pi * half * t / rate) / (std::numbers::pi * t);
        const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * k / (taps - 1)) +
                              0.08 * std::cos(4 * std::numbers::pi * k / (taps - 1));
        h[static_cast<std::size_t>(k)] = sinc * window * std::polar(1.0, 2 * std::numbers::pi * centre * t / rate);
    }
    return h;
}

inline complexrun filtered(const std::vector<std::complex<double>>& x, const std::vector<std::complex<double>>& h)
{
    complexrun y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        std::complex<double> acc = 0;
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            acc += h[k] * x[n - k];
        y[n] = std::complex<float>(acc);
    }
    return y;
}

// An FM carrier of the given amplitude whose deviation from 30 kHz at frame n
// is deviationhz[n]: the phase step from n-1 to n is 2 pi (30000 + dev[n]) / rate.
inline complexrun fmcarrier(double rate, std::span<const float> deviationhz, double amplitude, double phase = 0)
{
    complexrun z(deviationhz.size());
    for (std::size_t n = 0; n < z.size(); ++n) {
        phase += 2 * std::numbers::pi * (resthz + deviationhz[n]) / rate;
        phase = std::remainder(phase, 2 * std::numbers::pi);
        z[n] = std::complex<float>(std::polar(amplitude, phase));
    }
    return z;
}

// A sum of tones as a deviation: {frequency Hz, peak deviation Hz} each.
struct tone {
    double hz;
    double peakhz;
};
inline std::vector<float> tones(double rate, std::size_t frames, std::initializer_list<tone> list)
{
    std::vector<float> d(frames, 0.0f);
    for (const tone& t : list)
        for (std::size_t n = 0; n < frames; ++n)
            d[n] += static_cast<float>(t.peakhz * std::sin(2 * std::numbers::pi * t.hz * static_cast<double>(n) / rate));
    return d;
}

inline double power(std::span<const std::complex<float>> z)
{
    double p = 0;
    for (auto v : z)
        p += std::norm(v);
    return z.empty() ? 0 : p / static_cast<double>(z.size());
}

// Complex noise confined to the carrier band, of the given mean power.
inline complexrun bandnoise(double rate, std::size_t frames, double meanpower, std::mt19937& random)
{
    std::normal_distribution<double> g(0, 1);
    std::vector<std::complex<double>> w(frames + 256);
    for (auto& v : w)
        v = {g(random), g(random)};
    complexrun shaped = filtered(w, carrierband(rate));
    complexrun y(shaped.begin() + 256, shaped.end());
    const float scale = static_cast<float>(std::sqrt(meanpower / power(y)));
    for (auto& v : y)
        v *= scale;
    return y;
}

inline void add(complexrun& z, const complexrun& x)
{
    for (std::size_t n = 0; n < z.size() && n < x.size(); ++n)
        z[n] += x[n];
}

// Clicks as a worn record puts them into the carrier band: bursts of
// band-limited noise at random places (Poisson, `persecond`), each of a
// random length between the bounds and `overdb` above the carrier's power,
// with the carrier itself dropped by `dropdb` under each. Returns where each
// starts and ends (frames) in `where`.
struct hit {
    std::size_t start;
    std::size_t end;
};
struct clickplan {
    double persecond = 20;
    double shortestseconds = 20e-6;
    double longestseconds = 1e-3;
    double overdb = 20;
    double dropdb = 20;
};
inline std::vector<hit> addclicks(double rate, complexrun& z, double carrierpower, const clickplan& plan,
                                  std::mt19937& random)
{
    std::vector<hit> hits;
    std::exponential_distribution<double> gap(plan.persecond);
    std::uniform_real_distribution<double> length(plan.shortestseconds, plan.longestseconds);
    std::normal_distribution<double> g(0, 1);
    const auto band = carrierband(rate);
    const double drop = std::pow(10.0, -plan.dropdb / 20);
    double t = gap(random);
    while (true) {
        const auto start = static_cast<std::size_t>(t * rate);
        const auto frames = static_cast<std::size_t>(std::max(1.0, length(random) * rate));
        if (start + frames + band.size() + 2 >= z.size())
            break;
        std::vector<std::complex<double>> burst(frames + band.size(), 0.0);
        for (std::size_t k = 0; k < frames; ++k)
            burst[k] = {g(random), g(random)};
        complexrun shaped = filtered(burst, band);
        const double scale = std::sqrt(carrierpower * std::pow(10.0, plan.overdb / 10) / power(std::span(shaped).first(frames + band.size() / 2)));
        for (std::size_t k = 0; k < shaped.size(); ++k) {
            const std::size_t n = start + k;
            if (k < frames + band.size() / 2)
                z[n] *= static_cast<float>(drop);
            z[n] += shaped[k] * static_cast<float>(scale);
        }
        hits.push_back({start, start + shaped.size()});
        t += std::max(gap(random), (static_cast<double>(frames) + 300) / rate);
    }
    return hits;
}

// The plain demodulator: arg(z[n] conj(z[n-1])) as Hz from 30 kHz (0 for
// the first frame, which has no step before it). At a complex rate below
// twice the carrier's (the chain's decimated band) the carrier is seen
// aliased, and the deviation is read from where it lands.
inline std::vector<float> plaindeviation(double rate, std::span<const std::complex<float>> z)
{
    std::vector<float> d(z.size(), 0.0f);
    for (std::size_t n = 1; n < z.size(); ++n) {
        const std::complex<float> previous = z[n - 1];
        const double hz = std::arg(z[n] * std::conj(previous)) * rate / (2 * std::numbers::pi) - resthz;
        d[n] = static_cast<float>(rate < 2 * resthz ? std::remainder(hz, rate) : hz);
    }
    return d;
}

// A 15 kHz low-pass (windowed sinc), what the chain does to the deviation
// before the matrix: the figures are read after it.
inline std::vector<double> audioband(double rate, std::span<const float> x, double cutoff = 15000, int taps = 63)
{
    std::vector<double> h(static_cast<std::size_t>(taps));
    const int mid = taps / 2;
    for (int k = 0; k < taps; ++k) {
        const double t = k - mid;
        const double sinc = t == 0 ? 2 * cutoff / rate : std::sin(2 * std::numbers::pi * cutoff * t / rate) / (std::numbers::pi * t);
        h[static_cast<std::size_t>(k)] = sinc * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (taps - 1)));
    }
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += h[k] * x[n - k];
    return y;
}

}  // namespace zelvane::worntest
