#include "dsp/cd4/carrierquality.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane {

namespace {
constexpr double levelseconds = 0.01;
}

carrierquality::carrierquality(double rate)
    : rate(rate), levelsmoothing(static_cast<float>(1.0 - std::exp(-1.0 / (rate * levelseconds))))
{
}

void carrierquality::process(std::span<const std::complex<float>> z, std::span<const float>, std::span<float> weight,
                             const blendsettings& settings) noexcept
{
    const float gate = std::pow(10.0f, (-60.0f + 0.5f * static_cast<float>(settings.threshold)) / 10.0f);
    for (std::size_t n = 0; n < z.size(); ++n) {
        power += levelsmoothing * (std::norm(z[n]) - power);
        weight[n] = settings.force || power > gate ? 1.0f : 0.0f;
    }
    if (!weight.empty())
        lastweight = weight.back();
}

float carrierquality::leveldbfs() const noexcept { return 10.0f * std::log10(std::max(power, 1e-20f)); }

float carrierquality::cnrdb() const noexcept { return 0.0f; }

float carrierquality::blend() const noexcept { return lastweight; }

void carrierquality::reset() noexcept
{
    power = 0.0f;
    lastweight = 0.0f;
}

}  // namespace zelvane
