#include "dsp/cd4/firdesign.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace zelvane::cd4 {

namespace {

// The modified Bessel function of order 0, by its series (converges fast for
// the window's arguments, below about 30).
double besseli0(double x) noexcept
{
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

double kaiserbeta(double stopdb) noexcept
{
    if (stopdb > 50) return 0.1102 * (stopdb - 8.7);
    if (stopdb >= 21) return 0.5842 * std::pow(stopdb - 21, 0.4) + 0.07886 * (stopdb - 21);
    return 0;
}

int kaiserlength(double stopdb, double transitionhz, double rate) noexcept
{
    const double width = 2 * std::numbers::pi * transitionhz / rate;
    return std::max(3, static_cast<int>(std::ceil((stopdb - 8) / (2.285 * width))) + 1);
}

double kaiser(double beta, double t, double halfwidth) noexcept
{
    const double r = t / halfwidth;
    if (std::abs(r) >= 1) return std::abs(r) == 1 ? 1 / besseli0(beta) : 0;
    return besseli0(beta * std::sqrt(1 - r * r)) / besseli0(beta);
}

std::vector<std::complex<double>> bandtaps(int taps, double rate, double lowhz, double highhz, double beta,
                                           const response& shape)
{
    // The ideal impulse response (1/rate) * integral of shape(f) e^{j 2 pi f m / rate} df
    // by the midpoint rule on a grid fine enough that the phase turns by
    // little from one point to the next at the longest lag.
    const double centre = (taps - 1) / 2.0;
    const int points = std::max(4096, 16 * taps);
    const double step = (highhz - lowhz) / points;
    std::vector<std::complex<double>> gains(static_cast<std::size_t>(points));
    std::vector<double> freqs(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        freqs[static_cast<std::size_t>(i)] = lowhz + (i + 0.5) * step;
        gains[static_cast<std::size_t>(i)] = shape(freqs[static_cast<std::size_t>(i)]);
    }
    // Outer loop over the grid, the phasor turned tap by tap (no sine per
    // tap): the rounding this gathers over a few hundred taps is ~1e-14.
    std::vector<std::complex<double>> h(static_cast<std::size_t>(taps));
    for (int i = 0; i < points; ++i) {
        const double w = 2 * std::numbers::pi * freqs[static_cast<std::size_t>(i)] / rate;
        const std::complex<double> turn(std::cos(w), std::sin(w));
        std::complex<double> phasor = gains[static_cast<std::size_t>(i)] * std::polar(1.0, -w * centre);
        for (int k = 0; k < taps; ++k) {
            h[static_cast<std::size_t>(k)] += phasor;
            phasor *= turn;
        }
    }
    for (int k = 0; k < taps; ++k) h[static_cast<std::size_t>(k)] *= (step / rate) * kaiser(beta, k - centre, centre);
    return h;
}

std::vector<double> lowpasstaps(int taps, double rate, double cutoffhz, double beta)
{
    const double centre = (taps - 1) / 2.0;
    const double wc = 2 * cutoffhz / rate;  // cut-off as a fraction of the Nyquist frequency
    std::vector<double> h(static_cast<std::size_t>(taps));
    for (int k = 0; k < taps; ++k) {
        const double m = k - centre;
        const double ideal = m == 0 ? wc : std::sin(std::numbers::pi * wc * m) / (std::numbers::pi * m);
        h[static_cast<std::size_t>(k)] = ideal * kaiser(beta, m, centre);
    }
    const double dc = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& v : h) v /= dc;
    return h;
}

}  // namespace zelvane::cd4
