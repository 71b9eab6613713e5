#include "procbuf.h"

#include "fast/fastchain.h"

namespace zelvane {

blockresult processblock(dspstate& state, const blockpositions& positions,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    // The chain runs stage by stage over runs of frames (fastchain.h), with
    // results bit-identical to running every filter sample by sample.
    return runchain(state, positions, capture, playback, detectsimd());
}

std::optional<blockresult> procbuf(int half, dspstate& state, lockablebuffer& capture, lockablebuffer& playback,
             const blockcontrols& controls, blocksink& sink) noexcept
{
    blockpositions positions;
    positions.threshold = controls.lev30k();
    positions.gain = controls.levgain();
    positions.sepleft = controls.levsepL();
    positions.sepright = controls.levsepR();
    positions.alignsum = controls.alignsum();

    const std::uint32_t n = half != 0 ? 1 : 0;
    lockedregions in, out;
    // A failed or short lock skips the block: give back what was locked and
    // hand nothing over, rather than read or write past what we were given.
    if (capture.Lock(captureblockbytes * n, captureblockbytes, in) != resultok) return std::nullopt;
    if (in.first.size() < captureblockbytes) {
        capture.Unlock(in);
        return std::nullopt;
    }
    if (playback.Lock(playbackblockbytes * n, playbackblockbytes, out) != resultok) {
        capture.Unlock(in);
        return std::nullopt;
    }
    if (out.first.size() < playbackblockbytes) {
        capture.Unlock(in);
        playback.Unlock(out);
        return std::nullopt;
    }

    const blockresult r = processblock(state, positions, in.first.first(captureblockbytes),
                                       out.first.first(playbackblockbytes));
    capture.Unlock(in);
    playback.Unlock(out);

    sink.showlevels(r.levels);
    sink.ShowCarrier(r.carrier);
    return r;
}

}  // namespace zelvane
