// What the tools' closing summaries say of the carrier over a run of blocks
// from the CD-4 chain, in one line: the clicks concealed per side and, where
// the chain measured it, each side's carrier-to-noise ratio (the mean and the
// lowest block) and in how many blocks the rears blended toward stereo.
//
// Main thread; add() takes the blocks in any number.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dsp/procbuf.h"

namespace zelvane {

class carriersummary {
public:
    void add(const blockresult& block);

    // Empty when there is nothing to say: no block, or blocks of the
    // fixed-point chain (which reads neither clicks nor a carrier-to-noise
    // ratio).
    std::string line(bool cd4chain) const;

    std::uint64_t clicks(int side) const { return clickcount[side]; }

private:
    std::int64_t blocks = 0;
    std::array<std::uint64_t, 2> clickcount{};
    // Blocks in which a side's carrier-to-noise ratio was measured, its sum
    // and its lowest.
    std::array<std::int64_t, 2> measured{};
    std::array<double, 2> cnrsum{};
    std::array<double, 2> cnrlowest{};
    std::int64_t blended = 0;  // blocks that ended with either side short of full CD-4
};

}  // namespace zelvane
