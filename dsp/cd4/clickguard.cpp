#include "dsp/cd4/clickguard.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelvane {

namespace {
// Long enough to see past the end of a click of a few hundred microseconds
// plus its guard.
constexpr double lookaheadseconds = 1.0e-3;
}

clickguard::clickguard(double rate)
    : lookahead(static_cast<int>(std::lround(rate * lookaheadseconds))), line(static_cast<std::size_t>(lookahead), 0.0f)
{
}

int clickguard::delayframes() const noexcept { return lookahead; }

void clickguard::process(std::span<const std::complex<float>>, std::span<const float> deviationhz,
                         std::span<float> out, bool) noexcept
{
    for (std::size_t n = 0; n < deviationhz.size(); ++n) {
        out[n] = line[position];
        line[position] = deviationhz[n];
        position = position + 1 == line.size() ? 0 : position + 1;
    }
}

std::uint32_t clickguard::takeclicks() noexcept { return std::exchange(clicks, 0u); }

void clickguard::reset() noexcept
{
    std::fill(line.begin(), line.end(), 0.0f);
    position = 0;
    clicks = 0;
}

}  // namespace zelvane
