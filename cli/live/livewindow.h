// What the stream engine sees as its window when zelvane-live runs it: fixed
// chain settings, and a sink that queues each block's results (levels,
// carrier flag, the carrier's readings), with the worker's CPU time for the
// block, for the main thread.
//
// The settings and the sink run on the worker: they read constants, read the
// thread's CPU clock and push into a fixed queue, so they never allocate, lock
// or wait. next() runs on the main thread.
//
// The engine hands over the levels, the carrier flag and then the whole
// result of each block; the last completes the block's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "audio/engine.h"
#include "audio/resultring.h"
#include "dsp/procbuf.h"

namespace zelvane::live {

struct blockrecord {
    std::int64_t block = 0;
    blockresult result;
    std::int64_t cpunanoseconds = 0;  // worker CPU time from reading the settings to the carrier flag
};

class livewindow final : public audio::enginewindow {
public:
    explicit livewindow(const chainsettings& settings) : fixed(settings) {}

    chainsettings settings() const override;
    std::int32_t lev30k() const override { return fixed.threshold; }
    std::int32_t levgain() const override { return fixed.pregain; }
    std::int32_t levsepL() const override { return fixed.sepleft; }
    std::int32_t levsepR() const override { return fixed.sepright; }
    bool alignsum() const override { return fixed.kind == chainkind::cd4 || fixed.alignsum; }

    void showlevels(const std::array<std::int32_t, 4>&) override {}
    void ShowCarrier(bool) override {}
    void showresult(const blockresult& result) override;

    void showstreamstate(bool) override {}
    audio::windowhandle nativehandle() const override { return nullptr; }

    std::optional<blockrecord> next() noexcept
    {
        blockrecord record;
        if (!queue.pop(record)) return std::nullopt;
        return record;
    }
    std::int64_t lostrecords() const noexcept { return lost.load(std::memory_order_relaxed); }

private:
    const chainsettings fixed;

    // Worker-only state of the block in progress. The engine reads the
    // settings first and hands over the carrier flag last, so those two
    // calls bracket one block's work.
    mutable std::int64_t blockstart = 0;
    std::int64_t blocks = 0;

    // About 16 s of blocks: the main thread drains several times a second.
    audio::resultring<blockrecord, 64> queue;
    std::atomic<std::int64_t> lost{0};
};

}  // namespace zelvane::live
