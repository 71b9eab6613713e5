// The carrier's line in the closing summaries of zelvane-decode and
// zelvane-live: what it says of the clicks and the carrier-to-noise ratio
// over the blocks, and when it says nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/common/carriersummary.h"

namespace zelvane::testing {
namespace {

// Only the left side's blend varies; the right's stays at 1, so a left blend below 1 is what makes
// a block count as blended in these cases.
blockresult block(float cnrleft, float cnrright, float blend, std::uint32_t clicksleft, std::uint32_t clicksright)
{
    blockresult r;
    r.sides[0] = {.leveldbfs = -20, .cnrdb = cnrleft, .crosstalkdb = -30, .blend = blend, .clicks = clicksleft};
    r.sides[1] = {.leveldbfs = -22, .cnrdb = cnrright, .crosstalkdb = -30, .blend = 1, .clicks = clicksright};
    return r;
}

TEST(carriersummary, SaysTheClicksAndTheCarrierToNoiseInOneLine)
{
    struct summarycase {
        const char* name;
        std::vector<blockresult> blocks;
        // Passed to line(); when false the expected line is empty, even with 4 clicks added.
        bool cd4chain;
        std::string line;
    };
    // In MeanAndLowestPerSide the left averages (30 + 20 + 25) / 3 = 25.0 dB. The right's -200
    // stands for no measurement and enters neither figure: (20 + 24) / 2 = 22.0, lowest 20.0.
    // Clicks add up regardless, 3 + 2 + 0 = 5.
    const summarycase cases[] = {
        {"NoBlock", {}, true, ""},
        {"TheStandardChainSaysNothing", {block(30, 30, 1, 4, 0)}, false, ""},
        {"ReadingsNotMadeAreLeftOut", {blockresult{}, blockresult{}}, true, "Clicks concealed: 0 left, 0 right"},
        {"MeanAndLowestPerSide",
         {block(30, 20, 1, 3, 1), block(20, 24, 0.5f, 2, 0), block(25, -200, 1, 0, 0)},
         true,
         "Clicks concealed: 5 left, 1 right; carrier to noise: left 25.0 dB (lowest 20.0 dB), right 22.0 dB "
         "(lowest 20.0 dB); rears blended toward stereo in 1 of 3 blocks"},
        {"ASideNeverMeasured",
         {block(18, -200, 0.2f, 0, 7)},
         true,
         "Clicks concealed: 0 left, 7 right; carrier to noise: left 18.0 dB (lowest 18.0 dB), right not measured; "
         "rears blended toward stereo in 1 of 1 blocks"},
    };
    for (const summarycase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new summary for each case, as add() accumulates and earlier blocks would shift the
        // totals and means.
        carriersummary summary;
        for (const blockresult& b : c.blocks) summary.add(b);
        EXPECT_EQ(summary.line(c.cd4chain), c.line);
    }
}

}  // namespace
}  // namespace zelvane::testing
