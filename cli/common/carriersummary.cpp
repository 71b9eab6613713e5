/*
 * Accumulates clicks, carrier readings and blended blocks in add() and condenses them in line(),
 * where clicks count for each block but the ratio and the blend only where a reading was made.
 */
#include "cli/common/carriersummary.h"

#include <fmt/core.h>

#include <algorithm>

namespace zelvane {

namespace {

// A reading the chain did not make keeps its floor (procbuf.h).
constexpr float unmeasured = -200;
// A blend this close to 1 is full CD-4 to every ear.
constexpr float fullblend = 0.99f;

}  // namespace

void carriersummary::add(const blockresult& block)
{
    ++blocks;
    bool shortoffull = false;
    for (int side = 0; side < 2; ++side) {
        const carrierreading& r = block.sides[side];
        clickcount[side] += r.clicks;
        if (r.cnrdb <= unmeasured) continue;
        // The first reading replaces the initial 0, which would otherwise stay the lowest: the
        // smaller of 0 and 32 is 0.
        cnrlowest[side] = measured[side] == 0 ? r.cnrdb : std::min<double>(cnrlowest[side], r.cnrdb);
        cnrsum[side] += r.cnrdb;
        ++measured[side];
        if (r.blend < fullblend) shortoffull = true;
    }
    // Counted once per block, even when both sides fall short.
    if (shortoffull) ++blended;
}

std::string carriersummary::line(bool cd4chain) const
{
    if (!cd4chain || blocks == 0) return {};
    std::string text = fmt::format("Clicks concealed: {} left, {} right", clickcount[0], clickcount[1]);
    if (measured[0] > 0 || measured[1] > 0) {
        // The mean is taken over the dB values: 30 and 20 give 25.0 (lowest 20.0). The early
        // return keeps an unmeasured side from dividing by zero.
        const auto side = [this](int s) {
            if (measured[s] == 0) return std::string("not measured");
            return fmt::format("{:.1f} dB (lowest {:.1f} dB)", cnrsum[s] / static_cast<double>(measured[s]),
                               cnrlowest[s]);
        };
        text += fmt::format("; carrier to noise: left {}, right {}; rears blended toward stereo in {} of {} blocks",
                            side(0), side(1), blended, blocks);
    }
    return text;
}

}  // namespace zelvane
