// The block processor: one half of the looping capture buffer (24000 stereo
// 24-bit frames) becomes the same half of the looping playback buffer (24000
// four-channel 24-bit frames), with four meter levels and a carrier flag.
//
// Per frame and channel (left first): unpack and pre-gain to a 16-bit-scale
// sample; difference path = carrier discriminator, riaaeq, anrseq; sum path =
// low-pass FIR, riaaeq; matrix front = p*sum + 4*diff, back = p*sum - 4*diff;
// pack bits 8..31; accumulate meters. All integer arithmetic wraps.
//
// Worker thread only; allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "blockio.h"
#include "dspstate.h"

namespace zelvane {

inline constexpr int blockframes = 24000;
inline constexpr int captureframebytes = 6;    // left, right; 24-bit little-endian
inline constexpr int playbackframebytes = 12;  // front-left, front-right, back-left, back-right
inline constexpr std::uint32_t captureblockbytes = blockframes * captureframebytes;    // 144000
inline constexpr std::uint32_t playbackblockbytes = blockframes * playbackframebytes;  // 288000
inline constexpr std::int32_t meterdivisor = 429490;

// The positions that hold for one block.
struct blockpositions {
    std::int32_t threshold = 0;  // T
    std::int32_t gain = 0;       // g
    std::int32_t sepleft = 0;    // pL
    std::int32_t sepright = 0;   // pR
    // Not part of the standard chain: delay the sum path to line it up with
    // the difference path (see sumalign.h). Off unless set here; the tools
    // and the window set it unless asked for the standard chain.
    bool alignsum = false;
};

// One side's carrier over a run of frames, as the carrier meter shows it.
struct carrierreading {
    float leveldbfs = -200;    // the carrier band's power as the level of one sine (0 dBFS: a full-scale sine)
    float cnrdb = -200;        // carrier to noise in the carrier band
    float crosstalkdb = -200;  // the other wall's carrier in this wall's capture, against this wall's own
    float blend = 0;           // the difference's weight at the end of the run: 0 stereo, 1 full CD-4
    std::uint32_t clicks = 0;  // clicks concealed in the run
    friend bool operator==(const carrierreading&, const carrierreading&) = default;
};

struct blockresult {
    std::array<std::int32_t, 4> levels{};  // levCH1..levCH4
    bool carrier = false;                   // some frame of either side had its carrier gate open
    // Per side (0 left, 1 right): the frames of the block in which that side's
    // carrier gate was open, 0..frames.
    std::array<std::int32_t, 2> openframes{};
    // Per side, what the CD-4 chain reads of the carrier over the run (the
    // standard chain leaves these as they are here).
    std::array<carrierreading, 2> sides{};
};

// The signal chain over whole frames: capture holds n 6-byte frames, playback
// n 12-byte frames; every playback byte is written. The oscillator index
// restarts at 0 with the first frame.
blockresult processblock(dspstate& state, const blockpositions& positions,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;

// One block: read the positions, lock capture half `half` (any non-zero value
// is the second half) then the playback half, process, unlock both, hand the
// levels and then the carrier flag to the sink.
//
// A Lock that fails or delivers less than the whole half as one region skips
// the block: whatever was locked is given back untouched, nothing is handed
// over and the result is empty. Otherwise the result is the block's, as the
// sink received it, for whoever runs the worker to pass on.
std::optional<blockresult> procbuf(int half, dspstate& state, lockablebuffer& capture, lockablebuffer& playback,
             const blockcontrols& controls, blocksink& sink) noexcept;

}  // namespace zelvane
