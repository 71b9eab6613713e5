#include "dsp/cd4/carriertracker.h"

#include <cmath>
#include <numbers>

namespace zelvane {

namespace {

constexpr double restcarrierhz = 30000;
constexpr double followhz = 8000;

// exp(j x) for |x| up to about 1.2 (the deviation's step from rest), to
// within 2e-7: Taylor to the ninth power.
std::complex<float> smallturn(float x) noexcept
{
    const float x2 = x * x;
    const float c = 1 - x2 / 2 * (1 - x2 / 12 * (1 - x2 / 30 * (1 - x2 / 56 * (1 - x2 / 90))));
    const float s = x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72))));
    return {c, s};
}

}  // namespace

carriertracker::carriertracker(double rate)
    : hzperradian(static_cast<float>(rate / (2 * std::numbers::pi))),
      restradians(static_cast<float>(2 * std::numbers::pi * restcarrierhz / rate)),
      follow(static_cast<float>(1 - std::exp(-2 * std::numbers::pi * followhz / rate))),
      restturn(std::polar(1.0f, -restradians)),
      heading(restradians)
{
}

int carriertracker::delayframes() const noexcept { return 0; }

void carriertracker::process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept
{
    for (std::size_t n = 0; n < z.size(); ++n) {
        // theta moves on by the heading; the deviation of the heading from
        // rest is small enough for the series.
        turn *= std::conj(smallturn(heading - restradians)) * restturn;
        if (++renormalise == 1024) {
            renormalise = 0;
            turn /= std::abs(turn);
        }
        const std::complex<float> offset = z[n] * turn;
        const float principal = std::atan2(offset.imag(), offset.real());
        const float step = heading + principal - lastoffset;
        lastoffset = principal;
        heading += follow * (step - heading);
        deviationhz[n] = step * hzperradian - static_cast<float>(restcarrierhz);
    }
}

void carriertracker::reset() noexcept
{
    turn = {1.0f, 0.0f};
    heading = restradians;
    lastoffset = 0;
    renormalise = 0;
}

}  // namespace zelvane
