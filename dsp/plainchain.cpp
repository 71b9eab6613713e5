/*
 * Turns stereo 24-bit capture frames into four-channel playback frames, left side before right
 * within a frame. One pre-gained sample feeds two paths: the carrier path ends in the difference
 * signal A, the low-pass path in the sum signal v, and the matrix combines them into front and
 * back. Filter histories live in state and carry over to the next call, so blocks must arrive in
 * stream order.
 */
#include "plainchain.h"

#include <cassert>
#include <cstdint>

#include "discriminator.h"
#include "samples.h"
#include "wrap.h"

namespace zelvane {

blockresult plainchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                       std::span<std::byte> playback) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);
    blockresult out;
    std::array<std::int32_t, 4> meters{};  // front-left, back-left, front-right, back-right
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};
    for (std::size_t i = 0; i < frames; ++i) {
        // The index restarts with every call, so the oscillator runs on smoothly between blocks
        // only when the frame count is a multiple of loperiod.
        const int k = static_cast<int>(i % static_cast<std::size_t>(state.loperiod));
        const std::byte* in = capture.data() + i * captureframebytes;
        std::byte* o = playback.data() + i * playbackframebytes;
        for (int c = 0; c < 2; ++c) {
            const auto side = static_cast<std::size_t>(c);
            const std::int32_t s = pregain(unpack24(in + 3 * side), positions.gain);

            // Difference path: the carrier's frequency deviation, equalised.
            const carrierresult d = carrierstep(state, c, k, s, positions.threshold);
            if (d.open) ++out.openframes[side];
            const std::int32_t A = state.anrsdif[c]->filter(state.riaadif[c]->filter(d.D));

            // Sum path: low-passed, optionally lined up with the difference
            // (the aligner hears every sample either way), equalised.
            const std::int32_t u = state.lpfsum[c]->filter(s);
            const std::int32_t aligned = state.sumalign[side].filter(u);
            const std::int32_t v = state.riaasum[c]->filter(positions.alignsum ? aligned : u);

            // Matrix, packing and meters.
            const std::int32_t sum = wrapmul(weight[side], v);
            const std::int32_t F = wrapadd(sum, wrapshl(A, 2));
            const std::int32_t B = wrapsub(sum, wrapshl(A, 2));
            pack24(F, o + 3 * side);
            pack24(B, o + 6 + 3 * side);
            // Meters go front then back per side, while a playback frame holds both fronts before
            // both backs: back-left is meter 1 but starts at byte 6.
            meters[2 * side] = wrapadd(meters[2 * side], metercontribution(F));
            meters[2 * side + 1] = wrapadd(meters[2 * side + 1], metercontribution(B));
        }
    }
    out.carrier = out.openframes[0] + out.openframes[1] != 0;
    for (std::size_t m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

}  // namespace zelvane
