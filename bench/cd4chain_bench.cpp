// The CD-4 chain's speed: capture frames decoded per second of one core, as a
// multiple of real time, at each capture rate, with the default settings and
// with the worn-record stages switched off. Input: a 30 kHz carrier
// frequency-modulated by a 1 kHz tone under a sum of two tones, one second
// of it decoded in the 24000-frame blocks the stream engine hands over. At
// 96 kHz also with each worn-record stage off in turn: the default's time
// less that is the stage's share of the chain. Run it on one core, on an
// otherwise idle machine (taskset -c N), and read the medians.
//
//   taskset -c 2 build/<dir>/bench/zelvane-cd4chain-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/chain.h"

namespace {

std::vector<std::byte> capture(int rate)
{
    std::vector<std::byte> out(static_cast<std::size_t>(rate) * 6);
    const double pi = std::numbers::pi;
    for (int n = 0; n < rate; ++n) {
        const double t = static_cast<double>(n) / rate;
        for (int w = 0; w < 2; ++w) {
            const double sum = 0.2 * std::cos(2 * pi * 440 * t + w) + 0.1 * std::cos(2 * pi * 3100 * t);
            const double carrier = 0.1 * std::cos(2 * pi * 30000 * t + 4.0 * std::sin(2 * pi * 1000 * t + w));
            const auto q = static_cast<std::int32_t>(std::lround((sum + carrier) * 8388607.0));
            const auto u = static_cast<std::uint32_t>(q);
            std::byte* p = out.data() + static_cast<std::size_t>(n) * 6 + 3 * static_cast<std::size_t>(w);
            p[0] = static_cast<std::byte>(u);
            p[1] = static_cast<std::byte>(u >> 8);
            p[2] = static_cast<std::byte>(u >> 16);
        }
    }
    return out;
}

// Which worn-record stages run: all (the default), none, or all but one
// (the default's time less that one's is that stage's share in the chain).
enum class stages { all, none, nocanceller, notracker, noclickguard, noblend };

void decode(benchmark::State& state, stages kept)
{
    const int rate = static_cast<int>(state.range(0));
    const auto in = capture(rate);
    std::vector<std::byte> out(in.size() * 2);
    zelvane::decoderchain chain(rate);
    zelvane::chainsettings settings;
    if (kept == stages::none)
        settings.declick = settings.softblend = settings.crosstalkcancel = settings.trackcarrier = false;
    settings.crosstalkcancel = settings.crosstalkcancel && kept != stages::nocanceller;
    settings.trackcarrier = settings.trackcarrier && kept != stages::notracker;
    settings.declick = settings.declick && kept != stages::noclickguard;
    settings.softblend = settings.softblend && kept != stages::noblend;
    chain.configure(settings);
    constexpr std::size_t block = 24000;
    for (auto _ : state) {
        for (std::size_t f = 0; f < static_cast<std::size_t>(rate); f += block) {
            const std::size_t n = std::min(block, static_cast<std::size_t>(rate) - f);
            chain.process(std::span(in).subspan(f * 6, n * 6), std::span(out).subspan(f * 12, n * 12));
        }
        benchmark::DoNotOptimize(out.data());
    }
    // One iteration is one second of capture. The rate is over the
    // thread's processor time: on a machine shared with other work the
    // wall clock also counts the time the thread waited for a core, which
    // is no work of the chain's.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void defaultchain(benchmark::State& state) { decode(state, stages::all); }
void withoutwornstages(benchmark::State& state) { decode(state, stages::none); }
void withoutcanceller(benchmark::State& state) { decode(state, stages::nocanceller); }
void withouttracker(benchmark::State& state) { decode(state, stages::notracker); }
void withoutclickguard(benchmark::State& state) { decode(state, stages::noclickguard); }
void withoutblend(benchmark::State& state) { decode(state, stages::noblend); }

}  // namespace

BENCHMARK(defaultchain)->Arg(96000)->Arg(176400)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(withoutwornstages)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(withoutcanceller)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(withouttracker)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(withoutclickguard)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(withoutblend)->Arg(96000)->Unit(benchmark::kMillisecond);
