// The cost per frame of the four-output plugin, loaded from the built bundle
// as a host loads it, at the run lengths hosts use, against the same plugin
// on 24000-frame runs and against the decoder chain run straight on a
// 24000-frame block in the same process. Counter: ns per frame (per_frame,
// lower is better); the plugin's goal is at most 1.3 times its cost at large
// blocks from 256 frames up. The chain is the default (CD-4) unless
// ZELVANE_BENCH_STANDARD is set in the environment.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cd4signal.h"
#include "dsp/chain.h"
#include "dsp/samples.h"
#include "lv2/plugin.h"

namespace zelvane {
namespace {

// Times two paths over the same precomputed signal: processblock on packed 24-bit frames, and the
// plugin's run() on float slices, reached through its LV2 descriptor. Both report through
// perframe, so their counters compare directly although an iteration covers a different number of
// frames. The signal and the descriptor are built on first use and kept for later runs. The plugin
// is driven in a host's order: instantiate, connect, activate, run, deactivate, cleanup.
constexpr std::size_t frames = blockframes;  // one block of the CD-4-like signal, looped

bool standard()
{
    return std::getenv("ZELVANE_BENCH_STANDARD") != nullptr;
}

// Holds the same samples in both forms, so that neither path has a conversion of its input inside
// the timed loop.
struct signal {
    std::vector<std::byte> capture = std::vector<std::byte>(frames * captureframebytes);
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);
    signal()
    {
        cd4signal().fillcapture(capture);
        for (std::size_t i = 0; i < frames; ++i) {
            // unpack24 leaves the sample in the upper 24 bits, so the shift restores the 24-bit
            // value. The right sample starts three bytes after the left.
            left[i] = tofloat(unpack24(&capture[i * captureframebytes]) >> 8);
            right[i] = tofloat(unpack24(&capture[i * captureframebytes + 3]) >> 8);
        }
    }
};

const signal& input()
{
    static const signal s;
    return s;
}

void perframe(benchmark::State& state, std::size_t framesperiteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * framesperiteration));
    // A rate divided by time and then inverted gives seconds per frame: 24000 frames in 240 us
    // read as 10 ns.
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * framesperiteration),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_chain(benchmark::State& state)
{
    decoderchain chain(streamrate);
    chainsettings settings;
    if (standard()) settings = standardsettings();
    chain.configure(settings);
    std::vector<std::byte> playback(frames * playbackframebytes);
    for (auto _ : state) {
        const blockresult r = chain.process(input().capture, playback);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(playback.data());
    }
    perframe(state, frames);
}
BENCHMARK(BM_chain)->Unit(benchmark::kMicrosecond);

const LV2_Descriptor& quaddescriptor()
{
    // The library is never closed, because the descriptor kept here points into it.
    static const LV2_Descriptor* d = [] {
        const std::string path = std::string(ZELVANE_LV2_BUNDLE) + "/zelvane.so";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(1);
        }
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        // The entry function returns null past its last index, which ends the search.
        for (std::uint32_t i = 0; const LV2_Descriptor* found = entry(i); ++i)
            if (std::string(found->URI) == lv2::quaduri) return found;
        std::fprintf(stderr, "%s has no %s\n", path.c_str(), lv2::quaduri);
        std::exit(1);
    }();
    return *d;
}

void BM_plugin(benchmark::State& state)
{
    const LV2_Descriptor& d = quaddescriptor();
    static const LV2_Feature* const none[] = {nullptr};
    LV2_Handle plugin = d.instantiate(&d, streamrate, ZELVANE_LV2_BUNDLE, none);
    // The Turtle description's defaults.
    std::array<float, lv2::controlcount> controls{};
    const auto set = [&](lv2::control c, float v) { controls[static_cast<std::size_t>(c)] = v; };
    set(lv2::control::sepleft, 1);
    set(lv2::control::sepright, 1);
    for (const lv2::control c : {lv2::control::declick, lv2::control::softblend, lv2::control::crosstalkcancel,
                                 lv2::control::trackcarrier})
        set(c, 1);
    set(lv2::control::standard, standard() ? 1.0f : 0.0f);
    std::array<std::vector<float>, 4> out;
    for (auto& o : out) o.resize(frames);
    const std::uint32_t first = lv2::firstcontrol(lv2::variant::quad);
    for (std::uint32_t c = 0; c < controls.size(); ++c) d.connect_port(plugin, first + c, &controls[c]);
    d.activate(plugin);

    const auto run = static_cast<std::size_t>(state.range(0));
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + run > frames) at = 0;
        d.connect_port(plugin, 0, const_cast<float*>(input().left.data() + at));
        d.connect_port(plugin, 1, const_cast<float*>(input().right.data() + at));
        for (std::uint32_t o = 0; o < 4; ++o) d.connect_port(plugin, 2 + o, out[o].data() + at);
        d.run(plugin, static_cast<std::uint32_t>(run));
        benchmark::DoNotOptimize(out[0].data());
        at += run;
    }
    perframe(state, run);
    d.deactivate(plugin);
    d.cleanup(plugin);
}
BENCHMARK(BM_plugin)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvane
