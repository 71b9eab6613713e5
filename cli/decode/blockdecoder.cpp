#include "blockdecoder.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace zelvane {

namespace {

constexpr result lockrefused = -1;

}  // namespace

result memorybuffer::Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions)
{
    if (offset > storage.size() || bytes > storage.size() - offset) return lockrefused;
    regions.first = std::span(storage).subspan(offset, bytes);
    regions.second = {};
    return resultok;
}

result memorybuffer::Unlock(const lockedregions&)
{
    return resultok;
}

void recordingsink::showlevels(const std::array<std::int32_t, 4>& levels)
{
    last.levels = levels;
    gotlevels = true;
}

void recordingsink::ShowCarrier(bool on)
{
    last.carrier = on;
    complete = gotlevels;
}

void recordingsink::clear()
{
    last = {};
    complete = false;
    gotlevels = false;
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
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(frames * captureframebytes), in.end(), std::byte{0});

    sink.clear();
    procbuf(half, state, capturebuffer, playbackbuffer, controls, sink);
    if (!sink.complete) throw std::logic_error("the block processor skipped a block of an in-memory buffer");

    const auto out = playbackbuffer.bytes().subspan(half * playbackblockbytes, frames * playbackframebytes);
    half ^= 1;
    return {sink.last, out};
}

}  // namespace zelvane
