/*
 * Turns a host's float stereo into packed 24-bit frames, decodes them piece by piece and hands the
 * result back as floats. The processing state carries over from piece to piece and from run to run
 * until reset() replaces it, so audio must arrive in stream order.
 */
#include "hostrun.h"

#include <algorithm>

#include "dsp/samples.h"
#include "dsp/wrap.h"

namespace zelvane::lv2 {

hostrun::hostrun()
    : state(std::make_unique<dspstate>()),
      capture(chunkframes * captureframebytes),
      playback(chunkframes * playbackframebytes)
{
}

void hostrun::reset()
{
    state = std::make_unique<dspstate>();
}

void hostrun::turnoscillator(std::size_t frames) noexcept
{
    // Whole periods leave the oscillator's phase unchanged, so only the remainder is turned.
    const auto turn = static_cast<std::ptrdiff_t>(frames % static_cast<std::size_t>(state->loperiod));
    std::rotate(state->costab.begin(), state->costab.begin() + turn, state->costab.end());
    std::rotate(state->sintab.begin(), state->sintab.begin() + turn, state->sintab.end());
}

bool hostrun::run(const blockpositions& positions, const float* left, const float* right,
                  const quadoutputs& outputs, std::size_t frames) noexcept
{
    bool carrier = false;
    for (std::size_t first = 0; first < frames; first += chunkframes) {
        const std::size_t n = std::min(chunkframes, frames - first);
        std::byte* in = capture.data();
        for (std::size_t i = 0; i < n; ++i, in += captureframebytes) {
            // pack24 stores bits 8..31, hence the shift up by 8: 0.5 becomes 4194304, then 2^30,
            // stored as bytes 00 00 40.
            pack24(wrapshl(fromfloat(left[first + i]), 8), in);
            pack24(wrapshl(fromfloat(right[first + i]), 8), in + 3);
        }

        const blockresult result =
            processblock(*state, positions, std::span(capture).first(n * captureframebytes),
                         std::span(playback).first(n * playbackframebytes));
        carrier = carrier || result.carrier;
        // Must follow processblock, which has just read the tables from entry 0.
        turnoscillator(n);

        for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
            float* out = outputs[channel];
            if (out == nullptr) continue;
            const std::byte* p = playback.data() + 3 * channel;
            // unpack24 gives the sample times 256; the arithmetic shift undoes that and keeps the
            // sign.
            for (std::size_t i = 0; i < n; ++i, p += playbackframebytes) out[first + i] = tofloat(unpack24(p) >> 8);
        }
    }
    return carrier;
}

}  // namespace zelvane::lv2
