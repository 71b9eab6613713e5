#include "dsp/cd4/carriertracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane {

namespace {

constexpr std::size_t blockframes = 4096;

// atan2(y, x) to within about 1e-5 rad (0.15 Hz of deviation at 96 kHz),
// several times faster than the library's: an odd polynomial for atan on
// [0, 1] and the octant folded back.
float fastatan2(float y, float x) noexcept
{
    // Written without branches or selects (the folds are products with 0 or
    // 1), so that the loop over a run vectorises.
    const float ax = std::abs(x);
    const float ay = std::abs(y);
    const float steep = static_cast<float>(ay > ax);
    const float small = ay + steep * (ax - ay);
    const float large = ax + steep * (ay - ax) + 1e-30f;
    const float a = small / large;
    const float s = a * a;
    float r = a * (0.99997726f + s * (-0.33262347f + s * (0.19354346f + s * (-0.11643287f + s * (0.05265332f + s * -0.01172120f)))));
    r += steep * (1.57079637f - 2 * r);
    r += static_cast<float>(x < 0) * (3.14159274f - 2 * r);
    return r * (1 - 2 * static_cast<float>(y < 0));
}

// The nearest whole number, by the float format's own rounding (to nearest,
// for |x| < 2^22): two additions where std::nearbyint is a library call on
// the baseline x86-64 target.
inline float nearest(float x) noexcept
{
    constexpr float shift = 12582912.0f;  // 1.5 * 2^23
    return (x + shift) - shift;
}

}  // namespace

carriertracker::carriertracker(double rate, double resthz)
    : hzperradian(static_cast<float>(rate / (2 * std::numbers::pi))),
      resthz(static_cast<float>(resthz)),
      restradians(static_cast<float>(2 * std::numbers::pi * resthz / rate)),
      follow(static_cast<float>(1 - std::exp(-2 * std::numbers::pi * followhz / rate))),
      levelfollow(static_cast<float>(1 - std::exp(-1 / (levelseconds * rate)))),
      phases(blockframes, 0.0f),
      powers(blockframes, 0.0f),
      heading(restradians)
{
}

int carriertracker::delayframes() const noexcept { return 0; }

void carriertracker::process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept
{
    constexpr float twopi = 6.28318531f;
    for (std::size_t done = 0; done < z.size(); done += phases.size()) {
        const std::size_t count = std::min(phases.size(), z.size() - done);
        // The carrier's phase and power, frame by frame (no frame depends on
        // another, so this loop vectorises).
        const float* in = reinterpret_cast<const float*>(z.data() + done);
        for (std::size_t n = 0; n < count; ++n) {
            phases[n] = fastatan2(in[2 * n + 1], in[2 * n]);
            powers[n] = in[2 * n] * in[2 * n] + in[2 * n + 1] * in[2 * n + 1];
        }
        for (std::size_t n = 0; n < count; ++n) {
            const float p = powers[n];
            // Digital silence: once it has lasted a while the tracker starts
            // again as new and stays so, reading no deviation, until the
            // carrier comes.
            zerorun = p == 0.0f ? std::min(zerorun + 1, silentframes) : 0;
            if (zerorun == silentframes) {
                reset();
                deviationhz[done + n] = 0;
                continue;
            }
            // The carrier's step as the plain demodulator reads it (the
            // phase from theta within half a turn of the rest carrier's
            // step), and against it the heading.
            float plain = phases[n] - theta - restradians;
            plain += restradians - twopi * nearest(plain * (1 / twopi));
            // Trusted in full while the phasor is nearly as strong as the
            // carrier's mean; a weaker one, noise cancelling the carrier,
            // says less about the carrier's phase the weaker it is, and the
            // step moves from the plain reading towards the heading.
            const float weak = weakpower * meanpower;
            const float ratio = p < weak ? p / weak : 1.0f;
            const float step = heading + ratio * std::sqrt(ratio) * (plain - heading);
            theta += step;
            theta -= twopi * nearest(theta * (1 / twopi));
            heading += follow * (step - heading);
            // A click's burst is no carrier: the mean takes at most a few
            // times itself, or one burst would leave every frame after it
            // looking weak for as long as the mean remembers it.
            meanpower += levelfollow * ((meanpower > 0 ? std::min(p, burstlimit * meanpower) : p) - meanpower);
            deviationhz[done + n] = step * hzperradian - resthz;
        }
    }
}

void carriertracker::reset() noexcept
{
    theta = 0;
    heading = restradians;
    meanpower = 0;
    zerorun = silentframes;
}

}  // namespace zelvane
