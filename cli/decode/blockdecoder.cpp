#include "blockdecoder.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace zelvane {

namespace {

constexpr result lockrefused = -1;

// Bits 8..31 of a sample, as three little-endian bytes: the capture format.
void pack(std::int32_t sample, std::byte* out)
{
    const auto bits = static_cast<std::uint32_t>(sample);
    out[0] = static_cast<std::byte>(bits >> 8);
    out[1] = static_cast<std::byte>(bits >> 16);
    out[2] = static_cast<std::byte>(bits >> 24);
}

std::int32_t unpack(const std::byte* in)
{
    const auto bits = std::to_integer<std::uint32_t>(in[0]) << 8 | std::to_integer<std::uint32_t>(in[1]) << 16 |
                      std::to_integer<std::uint32_t>(in[2]) << 24;
    return static_cast<std::int32_t>(bits);
}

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

blockresult blockdecoder::decode(std::span<const std::int32_t> capture, std::span<std::int32_t> playback)
{
    const std::size_t frames = capture.size() / 2;
    assert(frames <= blockframes && playback.size() >= frames * 4);

    const auto in = capturebuffer.bytes().subspan(half * captureblockbytes, captureblockbytes);
    for (std::size_t i = 0; i < frames * 2; ++i) pack(capture[i], &in[i * 3]);
    std::fill(in.begin() + frames * captureframebytes, in.end(), std::byte{0});

    sink.clear();
    procbuf(half, state, capturebuffer, playbackbuffer, controls, sink);
    if (!sink.complete) throw std::logic_error("the block processor skipped a block of an in-memory buffer");

    const auto out = playbackbuffer.bytes().subspan(half * playbackblockbytes, playbackblockbytes);
    for (std::size_t i = 0; i < frames * 4; ++i) playback[i] = unpack(&out[i * 3]);

    half ^= 1;
    return sink.last;
}

}  // namespace zelvane
