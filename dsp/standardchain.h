// The fixed-point block processor as a stream: runs of any length through
// processblock(), with the oscillator carried on from one run to the next.
//
// processblock() starts its carrier oscillator at table entry 0 with the
// first frame it is given; 24000-frame blocks are a whole number of
// oscillator periods, so a decode in such blocks sees one continuous
// oscillator. To give runs of any length the same oscillator, the tables are
// turned after each run by the frames it held, so that entry 0 is always the
// entry the next frame needs: the output is bit for bit that of the same
// frames in 24000-frame blocks with the same positions.
//
// Construction and reset() allocate; process() does not.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "chainsettings.h"
#include "dspstate.h"
#include "procbuf.h"

namespace zelvane {

class standardchain {
public:
    standardchain();
    void reset();
    blockresult process(const chainsettings& settings, std::span<const std::byte> capture,
                        std::span<std::byte> playback) noexcept;

    // The delay to line decoded tracks up with, in frames: the sum path's
    // 21-tap low-pass (10 frames), or with the sum aligned the difference
    // path's 30.5 frames less the equalisers' lead at the top of the band.
    static double latencyframes(const chainsettings& settings) noexcept;

private:
    void turnoscillator(std::size_t frames) noexcept;
    std::unique_ptr<dspstate> state;
};

}  // namespace zelvane
