// Runs a file through the very same block processor as the real-time chain:
// procbuf() on in-memory capture and playback buffers of two halves each,
// with the four positions fixed for the whole file; each block's levels,
// carrier flag and open-gate frames come back as procbuf's result.
//
// Blocks go through the halves alternately, as the stream engine's
// notifications would hand them over. The caller fills the capture half in
// place and takes the decoded bytes from the playback half, so that files in
// the buffers' own layout need no copying. The processing state is built
// once, as at start-up (prevphase 0). Allocates only when constructed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/blockio.h"
#include "dsp/dspstate.h"
#include "dsp/procbuf.h"

namespace zelvane {

// A looping buffer held in memory; a Lock outside it fails.
class memorybuffer final : public lockablebuffer {
public:
    explicit memorybuffer(std::size_t bytes) : storage(bytes) {}
    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override;
    result Unlock(const lockedregions& regions) override;
    std::span<std::byte> bytes() { return storage; }

private:
    std::vector<std::byte> storage;
};

class fixedcontrols final : public blockcontrols {
public:
    explicit fixedcontrols(const blockpositions& positions) : positions(positions) {}
    std::int32_t lev30k() const override { return positions.threshold; }
    std::int32_t levgain() const override { return positions.gain; }
    std::int32_t levsepL() const override { return positions.sepleft; }
    std::int32_t levsepR() const override { return positions.sepright; }
    bool alignsum() const override { return positions.alignsum; }

private:
    blockpositions positions;
};

// Nobody watches an offline decode: the results are taken from procbuf.
class unwatchedsink final : public blocksink {
public:
    void showlevels(const std::array<std::int32_t, 4>&) override {}
    void ShowCarrier(bool) override {}
};

struct decodedblock {
    blockresult result;
    // The decoded four-channel frames (playbackframebytes each), valid until
    // the next decode().
    std::span<const std::byte> playback;
};

class blockdecoder {
public:
    explicit blockdecoder(const blockpositions& positions);

    // The capture half the next decode() takes (captureblockbytes): the
    // caller writes its frames (left, right, 24-bit little-endian) from the
    // start.
    std::span<std::byte> nextcapture();

    // One block: the first `frames` (up to 24000) frames of nextcapture(); the
    // rest of the half is silenced here. Gives as many decoded frames.
    decodedblock decode(std::size_t frames);

private:
    dspstate state;
    memorybuffer capturebuffer{2 * captureblockbytes};
    memorybuffer playbackbuffer{2 * playbackblockbytes};
    fixedcontrols controls;
    unwatchedsink sink;
    int half = 0;
};

}  // namespace zelvane
