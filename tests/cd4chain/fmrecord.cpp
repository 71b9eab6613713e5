/*
 * Synthesises stereo 24-bit captures sample by sample from closed-form cosines, and measures tones
 * in decoded four-output buffers. Each wall's tones are first turned into sum amplitudes and
 * carrier phase swings, then evaluated at each frame's time and written as PCM. On the way back,
 * one output is unpacked to doubles and correlated with a single frequency, giving level and phase
 * to compare with the tones put in. No state is kept between calls.
 */
#include "fmrecord.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane::test {

namespace {
constexpr double pi = std::numbers::pi;
}

std::complex<double> riaarecording(double hz)
{
    const auto curve = [](double f) {
        const std::complex<double> s(0, 2 * pi * f);
        return (1.0 + s * 3180e-6) * (1.0 + s * 75e-6) / (1.0 + s * 318e-6);
    };
    // Only the magnitude at 1 kHz is divided out, so the curve's phase shift there remains.
    return curve(hz) / std::abs(curve(1000));
}

std::vector<std::byte> makecapture(int rate, std::size_t frames, const std::array<wallsignal, 2>& walls,
                                   const cutting& cut)
{
    std::vector<std::byte> out(frames * 6);
    for (std::size_t w = 0; w < 2; ++w) {
        const wallsignal& s = walls[w];
        // The sum as cut; the difference as deviation, pre-emphasised
        // (1 + j f / ft), then its phase: the integral of 2 pi deviation.
        std::vector<tone> sum, phase;
        for (const tone& t : s.sum) {
            // With a phono stage the recording and replay curves cancel, so the sum's tones are
            // left as given.
            const std::complex<double> r = cut.riaasum && !cut.phonostage ? riaarecording(t.hz) : 1.0;
            sum.push_back({t.hz, t.amplitude * std::abs(r), t.phase + std::arg(r)});
        }
        for (const tone& t : s.difference) {
            const std::complex<double> p(1, t.hz / cut.transitionhz);
            const double deviation = cut.deviationperunit * t.amplitude * std::abs(p);
            // integral of 2 pi D cos(w t + a) dt = (D / f) sin(w t + a) = (D / f) cos(w t + a - pi/2)
            phase.push_back({t.hz, deviation / t.hz, t.phase + std::arg(p) - pi / 2});
        }
        const std::complex<double> replay = cut.phonostage ? 1.0 / riaarecording(30000 * s.speed) : 1.0;
        // A level of -20 gives 0.1; below -300 the amplitude is exactly zero, not merely tiny.
        const double carrier = (s.carrierdbfs < -300 ? 0 : std::pow(10, s.carrierdbfs / 20)) * std::abs(replay);
        const double fc = 30000 * s.speed;
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / rate;
            double v = 0;
            for (const tone& k : sum) v += k.amplitude * std::cos(2 * pi * k.hz * t + k.phase);
            double phi = 2 * pi * fc * t + std::arg(replay);
            // This is the integral of a sine-shaped frequency swing: depth 0.001 at speed 1 swings
            // 30 Hz, or about 55 radians at 0.55 Hz.
            if (s.wowdepth != 0) phi -= fc * s.wowdepth * std::cos(2 * pi * s.wowhz * t) / s.wowhz;
            if (s.upperonly) {
                // Re{e^{j phi} (1 + j a/2 e^{j(w t + p)})}
                double c = std::cos(phi);
                // The minus sign comes from Re{j e^{jx}} = -sin x.
                for (const tone& k : phase) c -= k.amplitude / 2 * std::sin(phi + 2 * pi * k.hz * t + k.phase);
                v += carrier * c;
            } else {
                for (const tone& k : phase) phi += k.amplitude * std::cos(2 * pi * k.hz * t + k.phase);
                v += carrier * std::cos(phi);
            }
            // Full scale is asymmetric: -1.0 fits, but +1.0 would be 8388608 and is held at
            // 8388607.
            const auto q = static_cast<std::int32_t>(std::clamp(std::nearbyint(v * 8388608.0), -8388608.0, 8388607.0));
            const auto u = static_cast<std::uint32_t>(q);
            std::byte* p = out.data() + n * 6 + 3 * w;
            p[0] = static_cast<std::byte>(u);
            p[1] = static_cast<std::byte>(u >> 8);
            p[2] = static_cast<std::byte>(u >> 16);
        }
    }
    return out;
}

std::vector<double> channel(const std::vector<std::byte>& playback, int index)
{
    const std::size_t frames = playback.size() / 12;
    std::vector<double> x(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const std::byte* p = playback.data() + n * 12 + 3 * static_cast<std::size_t>(index);
        const std::uint32_t u = std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
                                std::to_integer<std::uint32_t>(p[2]) << 16;
        // Shifting up puts bit 23 in the sign bit, and shifting back extends it: 0xFFFFFF becomes
        // -1.
        x[n] = static_cast<double>(static_cast<std::int32_t>(u << 8) >> 8) / 8388608.0;
    }
    return x;
}

std::complex<double> toneat(const std::vector<double>& x, int rate, double hz, std::size_t from, std::size_t count)
{
    std::complex<double> acc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double n = static_cast<double>(from + i);
        // The caller must keep from + count within x, as nothing here checks it.
        acc += x[from + i] * std::polar(1.0, -2 * pi * hz * n / rate);
    }
    // A real cosine puts half its amplitude at +hz, hence the factor 2.
    return acc * (2.0 / static_cast<double>(count));
}

// The floor keeps a zero ratio finite, at -600 dB.
double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-30)); }

}  // namespace zelvane::test
