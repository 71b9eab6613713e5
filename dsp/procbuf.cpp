#include "procbuf.h"

#include <cassert>

#include "discriminator.h"
#include "samples.h"
#include "wrap.h"

namespace zelvane {

blockresult processblock(dspstate& state, const blockpositions& positions,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);

    blockresult out;
    std::array<std::int32_t, 4> meters{};  // front-left, back-left, front-right, back-right
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};

    for (std::size_t i = 0; i < frames; ++i) {
        const int k = static_cast<int>(i % static_cast<std::size_t>(state.loperiod));
        const std::byte* in = capture.data() + i * captureframebytes;
        std::byte* outframe = playback.data() + i * playbackframebytes;
        for (int c = 0; c < 2; ++c) {
            const std::int32_t x = unpack24(in + 3 * c);
            const std::int32_t s = pregain(x, positions.gain);

            const carrierresult carrier = carrierstep(state, c, k, s, positions.threshold);
            out.carrier = out.carrier || carrier.open;
            const std::int32_t w = state.riaadif[c]->filter(carrier.D);
            const std::int32_t A = state.anrsdif[c]->filter(w);

            const std::int32_t u = state.lpfsum[c]->filter(s);
            const std::int32_t v = state.riaasum[c]->filter(u);

            const std::int32_t sum = wrapmul(weight[c], v);
            const std::int32_t dif = wrapshl(A, 2);
            const std::int32_t F = wrapadd(sum, dif);
            const std::int32_t B = wrapsub(sum, dif);

            pack24(F, outframe + 3 * c);
            pack24(B, outframe + 6 + 3 * c);
            meters[2 * c] = wrapadd(meters[2 * c], metercontribution(F));
            meters[2 * c + 1] = wrapadd(meters[2 * c + 1], metercontribution(B));
        }
    }
    for (int m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

void procbuf(int half, dspstate& state, lockablebuffer& capture, lockablebuffer& playback,
             const blockcontrols& controls, blocksink& sink) noexcept
{
    blockpositions positions;
    positions.threshold = controls.lev30k();
    positions.gain = controls.levgain();
    positions.sepleft = controls.levsepL();
    positions.sepright = controls.levsepR();

    const std::uint32_t n = half != 0 ? 1 : 0;
    lockedregions in, out;
    // A failed or short lock skips the block: give back what was locked and
    // hand nothing over, rather than read or write past what we were given.
    if (capture.Lock(captureblockbytes * n, captureblockbytes, in) != resultok) return;
    if (in.first.size() < captureblockbytes) {
        capture.Unlock(in);
        return;
    }
    if (playback.Lock(playbackblockbytes * n, playbackblockbytes, out) != resultok) {
        capture.Unlock(in);
        return;
    }
    if (out.first.size() < playbackblockbytes) {
        capture.Unlock(in);
        playback.Unlock(out);
        return;
    }

    const blockresult r = processblock(state, positions, in.first.first(captureblockbytes),
                                       out.first.first(playbackblockbytes));
    capture.Unlock(in);
    playback.Unlock(out);

    sink.showlevels(r.levels);
    sink.ShowCarrier(r.carrier);
}

}  // namespace zelvane
