// The CD-4 chain: the default decode of a record as it was cut. See
// dsp/chain.h for the contract (decoderchain runs it); this is its one
// implementation.
//
// Per wall, at the capture rate (96000, 176400 or 192000), in runs of
// runframes (cd4constants.h):
//   difference: the analytic carrier band (19-46 kHz, a linear-phase complex
//     band-pass; with a phono stage's capture, lifted back by the RIAA
//     recording curve first) -> the other wall's carrier taken out -> the
//     carrier's frequency from the phase step between neighbours (or the
//     carrier tracker) -> clicks concealed -> low-pass to 15 kHz, scaled to
//     the difference (deviationperunit) -> the fractional delay of the
//     correction and trim -> de-emphasis (the FM/PM transition at 800 Hz)
//     -> the correction's and trim's shelves -> subsonic high-pass -> gain
//     -> the carrier meter's weight;
//   sum: low-pass to 15 kHz, delayed to meet the difference exactly (the
//     demodulator's half frame included) -> the RIAA replay curve (flat
//     capture) -> the same subsonic high-pass;
//   front = sum + weight * difference, back = sum - weight * difference
//   (monitor: back = the difference alone).
//
// Above 100 kHz the low-passes run as interpolated FIRs and the carrier band
// as a real band-pass with a Hilbert transformer (pathfilter.h, cd4chain.cpp):
// the same responses for about half the work, still time-invariant.
//
// Defaults the system does not publish (cd4constants.h): 6000 Hz of
// deviation per unit, the FM/PM transition at 800 Hz; a calibration profile
// or a trim corrects both per side.
//
// The filters are designed once when the chain is built (allocation, some
// milliseconds); configure() designs only the shelves and the fractional
// delay and allocates nothing; process() allocates nothing, takes no lock.
// The output does not depend on how the stream is cut into runs, nor on
// where the material starts.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "dsp/chainsettings.h"
#include "dsp/procbuf.h"

namespace zelvane {

class cd4chain {
public:
    // rate: 96000, 176400 or 192000.
    explicit cd4chain(int rate);
    ~cd4chain();
    cd4chain(const cd4chain&) = delete;
    cd4chain& operator=(const cd4chain&) = delete;

    void configure(const chainsettings& settings) noexcept;
    blockresult process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;

    // Capture to output, in frames: the linear-phase delay of both paths
    // (they are lined up), the same at every frequency. The subsonic
    // high-pass adds its own small group delay below about 1 kHz.
    double latencyframes() const noexcept;

private:
    struct impl;
    std::unique_ptr<impl> self;
};

}  // namespace zelvane
