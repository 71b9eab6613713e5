#include "dsp/cd4/carriertracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane {

namespace {

constexpr double restcarrierhz = 30000;
constexpr double followhz = 8000;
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

}  // namespace

carriertracker::carriertracker(double rate)
    : hzperradian(static_cast<float>(rate / (2 * std::numbers::pi))),
      restradians(static_cast<float>(2 * std::numbers::pi * restcarrierhz / rate)),
      follow(static_cast<float>(1 - std::exp(-2 * std::numbers::pi * followhz / rate))),
      phases(blockframes, 0.0f),
      heading(restradians)
{
}

int carriertracker::delayframes() const noexcept { return 0; }

void carriertracker::process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept
{
    constexpr float pi = 3.14159265f;
    constexpr float twopi = 6.28318531f;
    for (std::size_t done = 0; done < z.size(); done += phases.size()) {
        const std::size_t count = std::min(phases.size(), z.size() - done);
        // The carrier's phase, frame by frame (no frame depends on another,
        // so this loop vectorises).
        const float* in = reinterpret_cast<const float*>(z.data() + done);
        float* out = phases.data();
        for (std::size_t n = 0; n < count; ++n)
            out[n] = fastatan2(in[2 * n + 1], in[2 * n]);
        // The loop that follows it: a handful of additions per frame.
        for (std::size_t n = 0; n < count; ++n) {
            theta += heading;
            theta -= theta > pi ? twopi : 0.0f;
            // The principal value of the carrier's phase against theta.
            float principal = phases[n] - theta;
            principal -= principal > pi ? twopi : 0.0f;
            principal += principal < -pi ? twopi : 0.0f;
            const float step = heading + principal - lastoffset;
            lastoffset = principal;
            heading += follow * (step - heading);
            deviationhz[done + n] = step * hzperradian - static_cast<float>(restcarrierhz);
        }
    }
}

void carriertracker::reset() noexcept
{
    theta = 0;
    heading = restradians;
    lastoffset = 0;
}

}  // namespace zelvane
