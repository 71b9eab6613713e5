// The CD-4 chain: the default decode of a record as it was cut. See
// dsp/chain.h for the contract (decoderchain runs it); this is its one
// implementation.
//
// Per wall:
//   difference: the analytic carrier band (19-46 kHz, a linear-phase complex
//     band-pass; with a phono stage's capture, lifted back by the RIAA
//     recording curve first), computed only every 2nd frame (96000, 176400)
//     or 4th (192000): a complex rate of 48 kHz or more holds the 27 kHz
//     band, and the band-pass rejects what would fold onto it. At that rate:
//     the other wall's carrier taken out -> the carrier's frequency from the
//     phase step between neighbours (or the carrier tracker) -> clicks
//     concealed, and the carrier meter's weight. Back at the capture rate:
//     the deviation's low-pass to 15 kHz (the interpolator too), scaled to
//     the difference (deviationperunit) -> the fractional delay of the
//     correction and trim -> de-emphasis (the FM/PM transition at 800 Hz)
//     -> the correction's and trim's shelves -> subsonic high-pass -> gain
//     -> the weight;
//   sum, at the capture rate: low-pass to 15 kHz, delayed to meet the
//     difference exactly (the demodulator's half sample included) -> the
//     RIAA replay curve (flat capture) -> the same subsonic high-pass;
//   front = sum + weight * difference, back = sum - weight * difference
//   (monitor: back = the difference alone).
//
// The complex samples' grid starts afresh where material follows digital
// silence, so the decode does not depend on where the material starts.
// Above 100 kHz the low-passes run as interpolated FIRs (pathfilter.h): the
// same responses for about half the work, still time-invariant.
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
