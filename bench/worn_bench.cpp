// The worn-record stages' cost per wall-frame at 96 kHz, each on its own and
// all four together, on a clean carrier and on one with 20 clicks a second
// (where the click guard's interpolation does its work). Runs of 4800
// frames, as the chain gives them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/cd4/carrierquality.h"
#include "dsp/cd4/carriertracker.h"
#include "dsp/cd4/clickguard.h"
#include "dsp/cd4/crosstalk.h"

namespace {

using namespace zelvane;

constexpr double rate = 96000;
// One second of signal, and a multiple of run: 96000 / 4800 = 20 runs. The benchmarks step through
// the buffer in whole runs and rely on this, since a remainder would let the last span reach past
// the end.
constexpr std::size_t frames = 96000;
constexpr std::size_t run = 4800;

// A -30 dBFS carrier with music-like modulation and noise at 30 dB, and if
// asked 20 clicks a second (1 ms bursts 20 dB over the carrier).
std::vector<std::complex<float>> carrier(bool clicks, double phase)
{
    std::vector<std::complex<float>> z(frames);
    // The fixed seed gives each call the same noise, so two carriers differ only in their starting
    // phase and every launch times the same input.
    std::mt19937 random(1);
    std::normal_distribution<float> g(0, 1);
    const double amplitude = 0.03;
    // The noise goes into the real and imaginary parts separately, so each takes half the power: 2
    // * 0.5e-3 = 1e-3 of the carrier's, which is 30 dB down.
    const float noise = static_cast<float>(amplitude * std::sqrt(0.5e-3));
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // Summing the phase keeps it continuous while the frequency swings between 24.5 and 35.5
        // kHz. Both modulating tones complete whole cycles in the buffer, so the phase advances by
        // 30000 full turns and the carrier joins up when the buffer is looped.
        phase += 2 * std::numbers::pi * (30000 + 4000 * std::sin(2 * std::numbers::pi * 440 * t) +
                                        1500 * std::sin(2 * std::numbers::pi * 3100 * t)) / rate;
        z[n] = std::complex<float>(std::polar(amplitude, std::remainder(phase, 2 * std::numbers::pi))) +
               std::complex<float>(noise * g(random), noise * g(random));
    }
    // The bursts replace the carrier rather than adding to it. Their spacing equals the run
    // length, so each run holds exactly one, at samples 2000 to 2095.
    if (clicks)
        for (std::size_t at = 2000; at + 100 < frames; at += 4800)
            for (std::size_t k = 0; k < 96; ++k)
                z[at + k] = std::complex<float>(10 * noise * g(random) * 30, 10 * noise * g(random) * 30);
    return z;
}

void allstages(benchmark::State& state)
{
    const bool clicks = state.range(0) != 0;
    auto left = carrier(clicks, 0), right = carrier(clicks, 1);
    std::vector<float> deviation(run), concealed(run), weight(run);
    crosstalkcanceller crosstalk(rate);
    carriertracker tracker[2]{carriertracker(rate), carriertracker(rate)};
    clickguard guard[2]{clickguard(rate), clickguard(rate)};
    carrierquality quality[2]{carrierquality(rate), carrierquality(rate)};
    const blendsettings blend{0, true, false};
    std::size_t at = 0;
    for (auto _ : state) {
        std::span<std::complex<float>> l(left.data() + at, run), r(right.data() + at, run);
        // The canceller needs both walls together, so it runs once, ahead of the loop that takes
        // each side through its own tracker, guard and quality stage.
        crosstalk.process(l, r);
        for (int side = 0; side < 2; ++side) {
            const std::span<const std::complex<float>> z = side == 0 ? l : r;
            tracker[side].process(z, deviation);
            guard[side].process(z, deviation, concealed, true);
            quality[side].process(z, deviation, weight, blend);
        }
        benchmark::DoNotOptimize(concealed.data());
        at = (at + run) % frames;
    }
    // Each iteration handles 2 * 4800 = 9600 wall-frames. The inverted rate is in seconds, which
    // the library prints with an SI suffix: 1e8 wall-frames a second reads as 10n.
    state.counters["ns per wall-frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2 * run, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(allstages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

template <int stage>
void onestage(benchmark::State& state)
{
    // The single stages see only the clean carrier; the cost of clicks shows in allstages with
    // argument 1.
    auto z = carrier(false, 0), other = carrier(false, 1);
    std::vector<float> deviation(run), out(run);
    crosstalkcanceller crosstalk(rate);
    carriertracker tracker(rate);
    clickguard guard(rate);
    carrierquality quality(rate);
    std::size_t at = 0;
    for (auto _ : state) {
        std::span<std::complex<float>> s(z.data() + at, run), o(other.data() + at, run);
        // The stage is chosen at compile time, so the timed loop holds no branch for it.
        if constexpr (stage == 0)
            crosstalk.process(s, o);
        if constexpr (stage == 1)
            tracker.process(s, deviation);
        if constexpr (stage == 2)
            guard.process(s, deviation, out, true);
        if constexpr (stage == 3)
            quality.process(s, deviation, out, {0, true, false});
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(deviation.data());
        at = (at + run) % frames;
    }
    // The canceller does both walls at once.
    const double perrun = stage == 0 ? 2.0 * run : static_cast<double>(run);
    state.counters["ns per wall-frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * perrun, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(onestage<0>)->Name("crosstalkcanceller")->Unit(benchmark::kMicrosecond);
BENCHMARK(onestage<1>)->Name("carriertracker")->Unit(benchmark::kMicrosecond);
BENCHMARK(onestage<2>)->Name("clickguard")->Unit(benchmark::kMicrosecond);
BENCHMARK(onestage<3>)->Name("carrierquality")->Unit(benchmark::kMicrosecond);

}  // namespace
