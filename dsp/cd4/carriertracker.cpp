#include "dsp/cd4/carriertracker.h"

#include <cmath>
#include <numbers>

namespace zelvane {

namespace {
constexpr float restcarrierhz = 30000.0f;
}

carriertracker::carriertracker(double rate)
    : rate(rate), hzperradian(static_cast<float>(rate / (2 * std::numbers::pi)))
{
}

void carriertracker::process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept
{
    for (std::size_t n = 0; n < z.size(); ++n) {
        const std::complex<float> step = z[n] * std::conj(previous);
        deviationhz[n] = std::atan2(step.imag(), step.real()) * hzperradian - restcarrierhz;
        previous = z[n];
    }
}

void carriertracker::reset() noexcept { previous = {0.0f, 0.0f}; }

}  // namespace zelvane
