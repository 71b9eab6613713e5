// The live worker's cost per 24000-frame block (250 ms at 96 kHz), against
// its target of at most 2 % of the period (5 ms):
// - chainblock/*: what the worker does per block on its own: the window's
//   settings into the chain, and the captured half decoded into the playback
//   half, for the CD-4 chain (default, calibrated and trimmed, every
//   worn-record stage off) and the standard chain;
// - engineblock/*: the stream engine itself on the simulated platform, its
//   worker's own CPU time from reading the settings to handing over the
//   block's result, as zelvane-live's closing summary measures it (the
//   simulated hardware's moves are the benchmark thread's, not counted).
// CPU time per block in ms (a share of the 250 ms period: ms / 2.5 in per
// cent); the engine's counters give its worker's mean (worker_ms) and that
// share (share_pct).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/engine.h"
#include "audio/sim/simplatform.h"
#include "bench/cd4signal.h"
#include "dsp/chain.h"

namespace zelvane {
namespace {

constexpr double periodms = 1000.0 * blockframes / streamrate;

std::int64_t threadcpu() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

const std::vector<std::byte>& capture(std::size_t blocks)
{
    static std::vector<std::byte> bytes;
    if (bytes.size() < blocks * captureblockbytes) {
        bytes.resize(blocks * captureblockbytes);
        cd4signal().fillcapture(bytes);
    }
    return bytes;
}

enum class variant { cd4, calibrated, cd4stagesoff, standard };

chainsettings settingsfor(variant v)
{
    chainsettings s;
    switch (v) {
    case variant::cd4: break;
    case variant::calibrated:
        s.profile[0] = {.gain = 1.1, .delayseconds = -3e-6, .shelfcount = 2, .shelves = {{{800, 950}, {4000, 3500}}}};
        s.profile[1] = {.gain = 0.92, .delayseconds = 2e-6, .shelfcount = 1, .shelves = {{{600, 700}}}};
        s.trim[0].gain = 1.05;
        s.trim[1].delayseconds = 1e-6;
        break;
    case variant::cd4stagesoff:
        s.declick = s.softblend = s.crosstalkcancel = s.trackcarrier = false;
        break;
    case variant::standard: s = standardsettings(); break;
    }
    return s;
}

void chainblock(benchmark::State& state, variant v)
{
    constexpr std::size_t blocks = 8;
    const std::vector<std::byte>& in = capture(blocks);
    std::vector<std::byte> playback(playbackblockbytes);
    decoderchain chain;
    const chainsettings settings = settingsfor(v);
    std::size_t b = 0;
    for (auto _ : state) {
        chain.configure(settings);
        benchmark::DoNotOptimize(chain.process(std::span(in).subspan(b * captureblockbytes, captureblockbytes), playback));
        benchmark::ClobberMemory();
        b = (b + 1) % blocks;
    }
}

// A window that gives fixed settings and measures the worker's CPU time per
// block from the settings read to the result handed over.
class timingwindow final : public audio::enginewindow {
public:
    explicit timingwindow(const chainsettings& s) : fixed(s) {}
    chainsettings settings() const override
    {
        start = threadcpu();
        return fixed;
    }
    std::int32_t lev30k() const override { return fixed.threshold; }
    std::int32_t levgain() const override { return fixed.pregain; }
    std::int32_t levsepL() const override { return fixed.sepleft; }
    std::int32_t levsepR() const override { return fixed.sepright; }
    bool alignsum() const override { return true; }
    void showlevels(const std::array<std::int32_t, 4>&) override {}
    void ShowCarrier(bool) override {}
    void showresult(const blockresult&) override
    {
        spent.fetch_add(threadcpu() - start);
        blocks.fetch_add(1);
        blocks.notify_all();
    }
    void showstreamstate(bool) override {}
    audio::windowhandle nativehandle() const override { return nullptr; }

    const chainsettings fixed;
    mutable std::int64_t start = 0;
    std::atomic<std::int64_t> spent{0};
    std::atomic<int> blocks{0};
};

void engineblock(benchmark::State& state, variant v)
{
    audio::sim::simplatform sound;
    sound.keepplayed = false;
    audio::devicetables devices;
    timingwindow window(settingsfor(v));
    audio::streamengine engine(sound, devices, window);
    constexpr std::size_t fed = 64;
    sound.feedcapture(capture(fed));
    if (!engine.StartStop(true)) {
        state.SkipWithError("the simulated stream did not start");
        return;
    }
    std::int64_t counted = 0;
    int seen = 0;
    for (auto _ : state) {
        // One half of capture; the worker decodes it on its own thread.
        const std::int64_t before = window.spent.load();
        sound.advance(blockframes);
        for (int now = window.blocks.load(); now == seen; now = window.blocks.load())
            window.blocks.wait(now);
        seen = window.blocks.load();
        counted += window.spent.load() - before;
        state.SetIterationTime(static_cast<double>(window.spent.load() - before) * 1e-9);
    }
    engine.StartStop(false);
    const double ms = static_cast<double>(counted) / 1e6 / static_cast<double>(state.iterations());
    state.counters["worker_ms"] = ms;
    state.counters["share_pct"] = 100.0 * ms / periodms;
}

BENCHMARK_CAPTURE(chainblock, cd4, variant::cd4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(chainblock, cd4calibrated, variant::calibrated)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(chainblock, cd4stagesoff, variant::cd4stagesoff)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(chainblock, standard, variant::standard)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(engineblock, cd4, variant::cd4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK_CAPTURE(engineblock, cd4calibrated, variant::calibrated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK_CAPTURE(engineblock, standard, variant::standard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace
}  // namespace zelvane
