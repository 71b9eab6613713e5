/*
 * Turns a host's float buffers into packed 24-bit frames, passes them through the decoder chain
 * and unpacks the result, piece by piece. The constructor sizes both conversion buffers for one
 * piece, so run() can reuse them. Settings given to configure() apply from the next run() on, and
 * the chain carries its state across pieces and runs until reset().
 */
#include "hostrun.h"

#include <algorithm>

#include "dsp/samples.h"
#include "dsp/wrap.h"

namespace zelvane::lv2 {

hostrun::hostrun(int rate)
    : chain(rate), capture(chunkframes * captureframebytes), playback(chunkframes * playbackframebytes)
{
}

void hostrun::reset()
{
    chain.reset();
}

void hostrun::configure(const chainsettings& settings) noexcept
{
    if (!(settings == chain.settings())) chain.configure(settings);
}

blockresult hostrun::run(std::span<const float> left, std::span<const float> right,
                         const quadoutputs& outputs) noexcept
{
    blockresult total;
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t first = 0; first < frames; first += chunkframes) {
        // The last piece may be short: 5000 frames go as 2048, 2048 and 904.
        const std::size_t n = std::min(chunkframes, frames - first);
        std::byte* in = capture.data();
        for (std::size_t i = 0; i < n; ++i, in += captureframebytes) {
            // The sample moves to the upper 24 bits of a 32-bit word: 0.5 becomes 4194304, then
            // 2^30. The shift by 8 on the way out undoes this.
            pack24(wrapshl(fromfloat(left[first + i]), 8), in);
            pack24(wrapshl(fromfloat(right[first + i]), 8), in + 3);
        }

        const blockresult piece = chain.process(std::span(capture).first(n * captureframebytes),
                                                std::span(playback).first(n * playbackframebytes));
        total.carrier = total.carrier || piece.carrier;
        for (std::size_t side = 0; side < 2; ++side) {
            total.openframes[side] += piece.openframes[side];
            // Summed before the side's earlier readings, count included, are overwritten.
            const std::uint32_t clicks = total.sides[side].clicks + piece.sides[side].clicks;
            total.sides[side] = piece.sides[side];
            total.sides[side].clicks = clicks;
        }
        total.levels = piece.levels;

        for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
            float* out = outputs[channel];
            if (out == nullptr) continue;
            const std::byte* p = playback.data() + 3 * channel;
            for (std::size_t i = 0; i < n; ++i, p += playbackframebytes) out[first + i] = tofloat(unpack24(p) >> 8);
        }
    }
    return total;
}

}  // namespace zelvane::lv2
