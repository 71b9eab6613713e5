// The decoder as a plugin host drives it: runs of any length, float samples
// at full scale ±1, settings that may change between runs.
//
// Each run is cut into pieces of at most chunkframes frames; every piece goes
// through the block processor (procbuf.h) as a block of its own. The block
// processor starts its carrier oscillator at table entry 0 with the first
// frame of every block; a decode in 24000-frame blocks (a whole number of
// oscillator periods) therefore sees one continuous oscillator. To give a
// host's runs of any length the same continuous oscillator, the tables are
// turned by the frames each piece consumed, so that entry 0 is always the
// entry the next frame needs. The output is then bit for bit the output of
// the same frames decoded in 24000-frame blocks with the same settings.
//
// Floats become 24-bit samples exactly as from a float sound server (x 2^23,
// rounded, clipped: fromfloat in samples.h) and come back as x / 2^23, so
// 24-bit material passes unchanged both ways.
//
// Construction and reset() allocate; run() allocates nothing, takes no lock
// and does no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "dsp/dspstate.h"
#include "dsp/procbuf.h"

namespace zelvane::lv2 {

// Where a run's output frames go: front-left, front-right, back-left,
// back-right; a null channel is not written (the pair plugins leave two out).
using quadoutputs = std::array<float*, 4>;

class hostrun {
public:
    static constexpr std::size_t chunkframes = 8192;

    hostrun();

    // A freshly built processing state, as at the start of a decode.
    void reset();

    // Decodes frames input frames (left[i], right[i]) into outputs with the
    // given settings. Returns whether any frame of the run had a carrier.
    bool run(const blockpositions& positions, const float* left, const float* right, const quadoutputs& outputs,
             std::size_t frames) noexcept;

private:
    void turnoscillator(std::size_t frames) noexcept;

    std::unique_ptr<dspstate> state;
    std::vector<std::byte> capture;
    std::vector<std::byte> playback;
};

}  // namespace zelvane::lv2
