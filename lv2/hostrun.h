// The decoder as a plugin host drives it: runs of any length, float samples
// at full scale ±1, settings that may change between runs.
//
// A thin adapter around decoderchain (dsp/chain.h), which is a stream: the
// output of a run is the same frames' decode whatever the lengths of the
// runs before it. The floats of a run become 24-bit capture frames in a
// conversion buffer, the chain decodes them, and its playback frames come
// back as floats; a run longer than the buffer passes in pieces of
// chunkframes, which the chain, being a stream, does not notice.
//
// Floats become 24-bit samples exactly as from a float sound server (x 2^23,
// rounded, clipped: fromfloat in samples.h) and come back as x / 2^23, so
// 24-bit material passes unchanged both ways and a decode in a host equals
// zelvane-decode's of the same frames with the same settings.
//
// Construction and reset() allocate; configure(), run() and latencyframes()
// allocate nothing, take no lock and do no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/chain.h"
#include "dsp/chainsettings.h"
#include "dsp/procbuf.h"

namespace zelvane::lv2 {

// Where a run's output frames go: front-left, front-right, back-left,
// back-right; a null channel is not written (the pair plugins leave two out).
using quadoutputs = std::array<float*, 4>;

class hostrun {
public:
    // Small enough for the buffers to stay in the cache beside the chain's
    // state, large enough that a long run costs nothing per piece.
    static constexpr std::size_t chunkframes = 2048;

    // rate: the session's frame rate (decoderchain's rates).
    explicit hostrun(int rate);

    // A freshly built decoder, as at the start of a decode; the settings stay.
    void reset();

    // The settings for the runs that follow (the chain is told only when
    // they change).
    void configure(const chainsettings& settings) noexcept;

    // Decodes left.size() frames (right holds as many) into outputs, each
    // with room for as many frames. An output may be an input's own buffer
    // (a host that processes in place): each piece is read whole before any
    // of its output is written. The result gathers the run's pieces: the
    // carrier flag and open frames over the whole run, each side's readings
    // (and the meter levels) as the last piece left them, the clicks added
    // up.
    blockresult run(std::span<const float> left, std::span<const float> right, const quadoutputs& outputs) noexcept;

    // Input to output in frames for the settings in force (fractional).
    double latencyframes() const noexcept { return chain.latencyframes(); }

private:
    decoderchain chain;
    std::vector<std::byte> capture;
    std::vector<std::byte> playback;
};

}  // namespace zelvane::lv2
