/*
 * Feeds a recording block by block through procbuf(), using a pair of memory buffers whose halves
 * take turns. Each round is nextcapture(), filling that span, then decode(). The processing state
 * carries over between blocks, so one decoder serves one recording, in order.
 */
#include "blockdecoder.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <stdexcept>

namespace zelvane {

namespace {

constexpr result lockrefused = -1;

}  // namespace

result memorybuffer::Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions)
{
    // Compared by subtraction because offset + bytes could wrap in 32 bits: 0xFFFFFFF0 + 32 gives
    // 16.
    if (offset > storage.size() || bytes > storage.size() - offset) return lockrefused;
    regions.first = std::span(storage).subspan(offset, bytes);
    regions.second = {};
    return resultok;
}

result memorybuffer::Unlock(const lockedregions&)
{
    return resultok;
}

blockdecoder::blockdecoder(const blockpositions& positions) : controls(positions) {}

std::span<std::byte> blockdecoder::nextcapture()
{
    return capturebuffer.bytes().subspan(half * captureblockbytes, captureblockbytes);
}

decodedblock blockdecoder::decode(std::size_t frames)
{
    assert(frames <= blockframes);
    const auto in = nextcapture();
    // The half still holds samples from two blocks ago, which a short last block would otherwise
    // decode as its tail.
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(frames * captureframebytes), in.end(), std::byte{0});

    const std::optional<blockresult> result = procbuf(half, state, capturebuffer, playbackbuffer, controls, sink);
    if (!result) throw std::logic_error("the block processor skipped a block of an in-memory buffer");

    const auto out = playbackbuffer.bytes().subspan(half * playbackblockbytes, frames * playbackframebytes);
    // Flipped only after `out` is taken, so the span shows the block just decoded.
    half ^= 1;
    return {*result, out};
}

}  // namespace zelvane
