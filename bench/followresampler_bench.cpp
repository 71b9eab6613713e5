// The output resampler's cost to the worker: one 24000-frame block of four
// channels at +500 ppm, against the block period of 250 ms (goal: under 2 %).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/outputresampler.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"

namespace {

void resampleblock(benchmark::State& state)
{
    using zelvane::audio::outputresampler;
    std::vector<std::byte> block(zelvane::playbackblockbytes);
    for (int i = 0; i < zelvane::blockframes * outputresampler::channels; ++i)
        zelvane::pack24(static_cast<std::int32_t>(std::lround(4194304 * std::sin(i * 0.013))) * 256,
                        block.data() + 3 * i);
    outputresampler resampler(zelvane::blockframes);
    resampler.start({});
    for (auto _ : state)
        benchmark::DoNotOptimize(resampler.process(block, 1 + 500e-6).data());
}
BENCHMARK(resampleblock)->Unit(benchmark::kMillisecond);

}  // namespace
