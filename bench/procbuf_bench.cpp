// The block processor's speed on one block (24000 frames) of CD-4-like input
// and of silence, on this thread alone. Counters: frames per second
// (items_per_second) and the multiple of real time (96000 frames per second);
// the real-time chain needs more than 1, the target is at least 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/cd4signal.h"
#include "dsp/blockio.h"
#include "dsp/discriminator.h"
#include "dsp/dspstate.h"
#include "dsp/procbuf.h"

namespace zelvane {
namespace {

class heapbuffer final : public lockablebuffer {
public:
    explicit heapbuffer(std::size_t bytes) : storage(bytes) {}
    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        regions.first = std::span(storage).subspan(offset, bytes);
        regions.second = {};
        return resultok;
    }
    result Unlock(const lockedregions&) override { return resultok; }
    std::span<std::byte> bytes() { return storage; }

private:
    std::vector<std::byte> storage;
};

// The decoder's start-up positions (threshold 0, gain 0, unit sum weight).
class startcontrols final : public blockcontrols {
public:
    std::int32_t lev30k() const override { return 0; }
    std::int32_t levgain() const override { return 0; }
    std::int32_t levsepL() const override { return 1; }
    std::int32_t levsepR() const override { return 1; }
    bool alignsum() const override { return false; }
};

class countingsink final : public blocksink {
public:
    void showlevels(const std::array<std::int32_t, 4>&) override {}
    void ShowCarrier(bool on) override { carrierblocks += on ? 1 : 0; }
    std::int64_t carrierblocks = 0;
};

// Both halves of the capture buffer hold the same block: `frames` of the
// CD-4-like signal (or silence), as 24-bit little-endian pairs.
void fillcapture(heapbuffer& capture, bool cd4)
{
    const auto bytes = capture.bytes();
    const auto first = bytes.first(captureblockbytes);
    std::fill(first.begin(), first.end(), std::byte{0});
    if (cd4) cd4signal().fillcapture(first);
    std::copy(first.begin(), first.end(), bytes.begin() + captureblockbytes);
}

// The share of samples for which the carrier gate is open at threshold 0,
// measured on a separate state so that the timed one is not disturbed.
double gateopenshare(bool cd4)
{
    dspstate state;
    cd4signal signal;
    std::int64_t open = 0;
    for (int i = 0; i < blockframes; ++i) {
        const auto frame = cd4 ? signal.next() : std::array<std::int32_t, 2>{};
        for (int c = 0; c < 2; ++c) {
            // The pre-gain step at g = 0: the sample's top 16 bits.
            open += carrierstep(state, c, i % state.loperiod, frame[c] >> 8, 0).open ? 1 : 0;
        }
    }
    return static_cast<double>(open) / (2.0 * blockframes);
}

void procbufblock(benchmark::State& bench, bool cd4)
{
    dspstate state;
    heapbuffer capture(2 * captureblockbytes);
    heapbuffer playback(2 * playbackblockbytes);
    startcontrols controls;
    countingsink sink;
    fillcapture(capture, cd4);

    int half = 0;
    for (auto _ : bench) {
        procbuf(half, state, capture, playback, controls, sink);
        benchmark::DoNotOptimize(playback.bytes().data());
        benchmark::ClobberMemory();
        half ^= 1;
    }

    const auto frames = static_cast<double>(bench.iterations()) * blockframes;
    bench.SetItemsProcessed(static_cast<std::int64_t>(frames));
    bench.counters["realtime_x"] = benchmark::Counter(frames / streamrate, benchmark::Counter::kIsRate);
    bench.counters["carrier_blocks"] = static_cast<double>(sink.carrierblocks) / static_cast<double>(bench.iterations());
    bench.counters["gate_open"] = gateopenshare(cd4);
}

void BM_procbuf_cd4(benchmark::State& bench)
{
    procbufblock(bench, true);
}

void BM_procbuf_silence(benchmark::State& bench)
{
    procbufblock(bench, false);
}

BENCHMARK(BM_procbuf_cd4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_procbuf_silence)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvane
