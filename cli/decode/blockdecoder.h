// Runs a file through the very same block processor as the real-time chain:
// procbuf() on in-memory capture and playback buffers of two halves each,
// with the four positions fixed for the whole file and a sink that keeps the
// last block's levels and carrier flag.
//
// Blocks go through the halves alternately, as the stream engine's
// notifications would hand them over. The processing state is built once, as
// at start-up (prevphase 0). Allocates only when constructed.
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

class recordingsink final : public blocksink {
public:
    void showlevels(const std::array<std::int32_t, 4>& levels) override;
    void ShowCarrier(bool on) override;

    // The block's results, and whether both were handed over since clear().
    blockresult last;
    bool complete = false;
    void clear();

private:
    bool gotlevels = false;
};

class blockdecoder {
public:
    explicit blockdecoder(const blockpositions& positions);

    // One block: `capture` holds up to 24000 interleaved left/right samples
    // (32-bit, the 24-bit value in bits 8..31), the rest of the block is
    // silence. `playback` receives as many four-channel frames as `capture`
    // had frames, each sample with its 24-bit value in bits 8..31.
    blockresult decode(std::span<const std::int32_t> capture, std::span<std::int32_t> playback);

private:
    dspstate state;
    memorybuffer capturebuffer{2 * captureblockbytes};
    memorybuffer playbackbuffer{2 * playbackblockbytes};
    fixedcontrols controls;
    recordingsink sink;
    int half = 0;
};

}  // namespace zelvane
