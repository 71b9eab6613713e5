// One block (24000 frames) of CD-4-like input through the block processor on
// every vector level this processor has, and through the plain
// chain, in the same run. Counter realtime_x: the multiple of real time
// (96000 frames per second) on this one thread; the target for procbuf is at
// least 250 (a block in at most 1 ms).
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/cd4signal.h"
#include "dsp/discriminator.h"
#include "dsp/fast/fastchain.h"
#include "dsp/procbuf.h"
#include "dsp/plainchain.h"

namespace zelvane {
namespace {

// Both halves of a capture buffer: 48000 frames of the CD-4-like signal.
std::vector<std::byte> cd4capture()
{
    std::vector<std::byte> bytes(2 * captureblockbytes);
    cd4signal().fillcapture(bytes);
    return bytes;
}

// The decoder's start-up positions but with sum weight 1, as a listener would.
constexpr blockpositions positions{0, 0, 1, 1};

template <class State, class Process>
void blocks(benchmark::State& bench, Process process)
{
    State state;
    const std::vector<std::byte> capture = cd4capture();
    std::vector<std::byte> playback(playbackblockbytes);
    std::int64_t carrier = 0;
    std::size_t half = 0;
    for (auto _ : bench) {
        const blockresult r = process(state, std::span(capture).subspan(half * captureblockbytes, captureblockbytes),
                                      std::span(playback));
        carrier += r.carrier ? 1 : 0;
        benchmark::DoNotOptimize(playback.data());
        benchmark::ClobberMemory();
        half ^= 1;
    }
    const auto frames = static_cast<double>(bench.iterations()) * blockframes;
    bench.SetItemsProcessed(static_cast<std::int64_t>(frames));
    bench.counters["realtime_x"] = benchmark::Counter(frames / streamrate, benchmark::Counter::kIsRate);
    bench.counters["carrier_blocks"] = static_cast<double>(carrier) / static_cast<double>(bench.iterations());
}

void BM_processblock(benchmark::State& bench)
{
    blocks<dspstate>(bench, [](dspstate& s, std::span<const std::byte> in, std::span<std::byte> out) {
        return processblock(s, positions, in, out);
    });
}

// The chain forced to one vector level; a level this processor lacks is
// reported as skipped.
void chainat(benchmark::State& bench, simdlevel level, const char* lacking)
{
    if (detectsimd() < level) {
        bench.SkipWithError(lacking);
        return;
    }
    blocks<dspstate>(bench, [level](dspstate& s, std::span<const std::byte> in, std::span<std::byte> out) {
        return runchain(s, positions, in, out, level);
    });
}

void BM_chain_baseline(benchmark::State& bench) { chainat(bench, simdlevel::baseline, ""); }

// The 512-bit path without the IFMA equaliser step, as on AVX-512
// processors that lack IFMA.
void BM_chain_avx512(benchmark::State& bench) { chainat(bench, simdlevel::avx512, "this processor has no AVX-512"); }

// The 256-bit path on a processor that would choose the 512-bit one.
void BM_chain_avx2(benchmark::State& bench) { chainat(bench, simdlevel::avx2, "this processor has no AVX2"); }

void BM_plainchain(benchmark::State& bench)
{
    blocks<dspstate>(bench, [](dspstate& s, std::span<const std::byte> in, std::span<std::byte> out) {
        return plainchain(s, positions, in, out);
    });
}

BENCHMARK(BM_processblock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_chain_avx512)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_chain_avx2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_chain_baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_plainchain)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace zelvane
