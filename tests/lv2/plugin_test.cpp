// The plugin through its LV2 entry point, loaded from the built bundle: runs
// of any length with settings changed between them against the plain chain,
// activate() as a fresh start, the float edges, the refused rates and the
// latency it reports against the delay measured through it.
#include <gtest/gtest.h>

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/plainchain.h"
#include "dsp/samples.h"
#include "pluginhost.h"
#include "testrecord/roundtrip.h"
#include "testrecord/scenes.h"

namespace zelvane::lv2::test {

// Every allocation through operator new in this process, the plugin's
// included (it reaches operator new through the C++ runtime, which binds to
// this replacement).
std::atomic<long> allocations{0};

}  // namespace zelvane::lv2::test

void* operator new(std::size_t bytes)
{
    ++zelvane::lv2::test::allocations;
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free() with
// the new-expression and take it for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace zelvane::lv2::test {
namespace {

struct stereo {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

// The first frames of the ident record (a carrier throughout, the front-left
// tone from 0.5 s) as the record file holds it, and as a host hands it over.
const std::vector<std::byte>& recordbytes()
{
    static const std::vector<std::byte> bytes = [] {
        std::vector<std::byte> all = encodetobytes(*findscene("ident"), -12, -20);
        all.resize(150000 * captureframebytes);
        return all;
    }();
    return bytes;
}

stereo recordfloats()
{
    const std::vector<std::byte>& bytes = recordbytes();
    stereo s;
    for (std::size_t at = 0; at < bytes.size(); at += captureframebytes) {
        s.left.push_back(tofloat(unpack24(&bytes[at]) >> 8));
        s.right.push_back(tofloat(unpack24(&bytes[at + 3]) >> 8));
    }
    return s;
}

// Output channel c of the quad layout (FL, FR, BL, BR) that output o of a
// plugin carries.
std::size_t quadchannel(variant v, std::size_t o)
{
    return v == variant::backpair ? o + 2 : o;
}

struct settingsfrom {
    std::size_t frame;
    blockpositions positions;
};

void apply(plugininstance& plugin, const blockpositions& p)
{
    plugin.setting(control::threshold) = static_cast<float>(p.threshold);
    plugin.setting(control::gain) = static_cast<float>(p.gain);
    plugin.setting(control::sepleft) = static_cast<float>(p.sepleft);
    plugin.setting(control::sepright) = static_cast<float>(p.sepright);
    plugin.setting(control::alignsum) = p.alignsum ? 1.0f : 0.0f;
}

struct runcase {
    variant kind;
    unsigned seed;
};

// The plugin's runs are cut at random (1..8192 frames) and its settings
// change between runs; the plain chain decodes the same frames with the same
// settings from the same frames on. The plain chain starts its oscillator
// afresh on every call, so the settings change where a whole number of
// oscillator periods has passed; the runs between them end anywhere.
TEST(lv2plugin, runsofanylengthwithsettingschangedbetweenrunsequaltheplainchain)
{
    const runcase cases[] = {{variant::quad, 1}, {variant::quad, 2}, {variant::frontpair, 3}, {variant::backpair, 4}};
    const stereo in = recordfloats();
    const std::size_t frames = in.frames();
    pluginlibrary library;
    for (const runcase& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        const auto pick = [&](std::initializer_list<std::int32_t> values) {
            return values.begin()[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
        };
        plugininstance plugin(library, c.kind);
        ASSERT_TRUE(plugin.valid());
        std::vector<settingsfrom> changes{{0, {0, 0, 1, 1, true}}};
        apply(plugin, changes.back().positions);

        std::vector<std::vector<float>> out(4), runout(4);
        std::size_t runs = 0;
        for (std::size_t at = 0; at < frames; ++runs) {
            std::size_t n = std::uniform_int_distribution<std::size_t>(1, 8192)(random);
            if (random() % 2 != 0 && (at + n) % 16 != 0) n = n + 16 - (at + n) % 16 <= 8192 ? n + 16 - (at + n) % 16 : n;
            n = std::min(n, frames - at);
            plugin.run(std::span(in.left).subspan(at, n), std::span(in.right).subspan(at, n), runout);
            for (std::size_t o = 0; o < audiooutputs(c.kind); ++o)
                out[o].insert(out[o].end(), runout[o].begin(), runout[o].end());
            at += n;
            if (at % 16 == 0 && random() % 3 == 0 && at < frames) {
                const blockpositions p{pick({0, 12, 40}), pick({0, 1, 2}), pick({0, 1, 2, 5}), pick({0, 1, 3}),
                                       random() % 2 == 0};
                changes.push_back({at, p});
                apply(plugin, p);
            }
        }
        ASSERT_GT(changes.size(), 3u) << "the case should change its settings a few times";

        dspstate state;
        std::vector<std::byte> expected(frames * playbackframebytes);
        const std::vector<std::byte>& capture = recordbytes();
        for (std::size_t k = 0; k < changes.size(); ++k) {
            const std::size_t from = changes[k].frame, to = k + 1 < changes.size() ? changes[k + 1].frame : frames;
            plainchain(state, changes[k].positions,
                       std::span(capture).subspan(from * captureframebytes, (to - from) * captureframebytes),
                       std::span(expected).subspan(from * playbackframebytes, (to - from) * playbackframebytes));
        }
        for (std::size_t o = 0; o < audiooutputs(c.kind); ++o) {
            ASSERT_EQ(out[o].size(), frames);
            for (std::size_t i = 0; i < frames; ++i) {
                const std::int32_t want = unpack24(&expected[i * playbackframebytes + 3 * quadchannel(c.kind, o)]) >> 8;
                ASSERT_EQ(fromfloat(out[o][i]), want) << "output " << o << " frame " << i << " of " << runs << " runs";
                ASSERT_EQ(tofloat(want), out[o][i]) << "not an exact 24-bit sample";
            }
        }
    }
}

std::vector<std::vector<float>> runinblocks(plugininstance& plugin, const stereo& in, std::size_t block)
{
    std::vector<std::vector<float>> out(4), runout(4);
    for (std::size_t at = 0; at < in.frames(); at += block) {
        const std::size_t n = std::min(block, in.frames() - at);
        plugin.run(std::span(in.left).subspan(at, n), std::span(in.right).subspan(at, n), runout);
        for (std::size_t o = 0; o < 4; ++o) out[o].insert(out[o].end(), runout[o].begin(), runout[o].end());
    }
    return out;
}

// Whatever ran before (a part of the record, another setting, an oscillator
// left mid-period), activate() starts as a new instance does.
TEST(lv2plugin, activatestartsafresh)
{
    const stereo in = recordfloats();
    pluginlibrary library;
    plugininstance fresh(library, variant::quad), used(library, variant::quad);
    used.setting(control::alignsum) = 0;
    runinblocks(used, {{in.left.begin(), in.left.begin() + 20003}, {in.right.begin(), in.right.begin() + 20003}}, 777);
    used.setting(control::alignsum) = 1;
    used.activate();
    EXPECT_EQ(runinblocks(used, in, 4096), runinblocks(fresh, in, 4096));
}

// A float a host hands over lands on the nearest 24-bit sample, and beyond
// full scale on full scale, exactly as a 24-bit file would give it.
TEST(lv2plugin, floatsbetweenorbeyondthe24bitstepsdecodeasthenearestsample)
{
    const stereo in = recordfloats();
    pluginlibrary library;
    plugininstance exact(library, variant::quad);
    const auto reference = runinblocks(exact, in, 8192);

    struct edgecase {
        const char* what;
        float (*move)(float x);
    };
    const edgecase cases[] = {
        // Below a quarter of full scale a float resolves an eighth of a step.
        {"0.375 step up", [](float x) { return std::fabs(x) < 0.25f ? x + 0.375f / 8388608.0f : x; }},
        {"0.375 step down", [](float x) { return std::fabs(x) < 0.25f ? x - 0.375f / 8388608.0f : x; }},
    };
    for (const edgecase& c : cases) {
        SCOPED_TRACE(c.what);
        stereo moved = in;
        for (float& x : moved.left) x = c.move(x);
        for (float& x : moved.right) x = c.move(x);
        plugininstance plugin(library, variant::quad);
        EXPECT_EQ(runinblocks(plugin, moved, 8192), reference);
    }

    // Beyond full scale: the same as full scale itself.
    stereo loud = in, clipped = in;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        loud.left[i] = in.left[i] * 64.0f;
        clipped.left[i] = tofloat(fromfloat(loud.left[i]));
    }
    plugininstance a(library, variant::quad), b(library, variant::quad);
    EXPECT_EQ(runinblocks(a, loud, 8192), runinblocks(b, clipped, 8192));
}

// run() is called on the host's real-time thread: whatever the run length
// and whatever changed since the last run, it allocates nothing.
TEST(lv2plugin, runallocatesnothing)
{
    const stereo in = recordfloats();
    pluginlibrary library;
    plugininstance plugin(library, variant::quad);
    const long beforeactivate = allocations.load();
    plugin.activate();
    ASSERT_GT(allocations.load(), beforeactivate) << "the count does not see the plugin's own allocations";
    std::size_t at = 0;
    for (const std::size_t n : {1, 17, 256, 8192, 10000, 3}) {
        std::vector<float> left(in.left.begin() + at, in.left.begin() + at + n),
            right(in.right.begin() + at, in.right.begin() + at + n);
        std::vector<std::vector<float>> runout(4, std::vector<float>(n));
        plugin.setting(control::alignsum) = n % 2 == 0 ? 1.0f : 0.0f;
        plugin.setting(control::gain) = static_cast<float>(n % 3);
        const long before = allocations.load();
        plugin.runprepared(left, right, runout);
        EXPECT_EQ(allocations.load() - before, 0) << "a run of " << n << " frames allocated";
        at += n;
    }
}

// A host log that keeps what it was told.
struct capturedlog {
    std::string text;
    static int vprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
    {
        char line[512];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        static_cast<capturedlog*>(handle)->text += line;
        return n;
    }
    static int printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = vprintf(handle, type, format, args);
        va_end(args);
        return n;
    }
};

TEST(lv2plugin, refusesanyratebut96000saysowhythroughthehostlog)
{
    pluginlibrary library;
    for (const double rate : {44100.0, 48000.0, 88200.0, 192000.0}) {
        SCOPED_TRACE(rate);
        capturedlog told;
        LV2_Log_Log log{&told, &capturedlog::printf, &capturedlog::vprintf};
        std::vector<std::string> uris;
        LV2_URID_Map map{&uris, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                             auto& known = *static_cast<std::vector<std::string>*>(h);
                             known.emplace_back(uri);
                             return static_cast<LV2_URID>(known.size());
                         }};
        const LV2_Feature logfeature{LV2_LOG__log, &log}, mapfeature{LV2_URID__map, &map};
        const LV2_Feature* const features[] = {&mapfeature, &logfeature, nullptr};
        for (const variant v : {variant::quad, variant::frontpair, variant::backpair}) {
            told.text.clear();
            plugininstance plugin(library, v, rate, features);
            EXPECT_FALSE(plugin.valid());
            EXPECT_NE(told.text.find("CD-4 needs a 96 kHz session"), std::string::npos) << told.text;
        }
    }
    plugininstance unlogged(library, variant::quad, 48000);
    EXPECT_FALSE(unlogged.valid());
}

// The phase of output channel 0 against a sine of `period` frames on the
// left input, measured over whole periods once the filters have settled.
double phaseat(plugininstance& plugin, int period)
{
    const double w = 2 * std::numbers::pi / period;
    const std::size_t frames = 96000, settle = 9600;
    stereo in{std::vector<float>(frames), std::vector<float>(frames, 0.0f)};
    for (std::size_t i = 0; i < frames; ++i) in.left[i] = tofloat(fromfloat(static_cast<float>(0.1 * std::sin(w * i))));
    plugin.activate();
    const auto out = runinblocks(plugin, in, 1024);
    double re = 0, im = 0;
    const std::size_t whole = (frames - settle) / period * period;
    for (std::size_t i = settle; i < settle + whole; ++i) {
        re += out[0][i] * std::sin(w * i);
        im += out[0][i] * std::cos(w * i);
    }
    return std::atan2(im, re);
}

// The latency a host reads is the delay it measures: the group delay of the
// decoder's front-left output between 9.6 and 10.7 kHz, on a record's sum
// path (no carrier: the gate stays shut), with the sum aligned and without.
TEST(lv2plugin, reportsthedelaymeasuredthroughit)
{
    pluginlibrary library;
    for (const bool aligned : {true, false}) {
        SCOPED_TRACE(aligned);
        plugininstance plugin(library, variant::quad);
        plugin.setting(control::alignsum) = aligned ? 1.0f : 0.0f;
        plugin.setting(control::threshold) = 100;
        constexpr int periods[] = {10, 9};
        double phase[2];
        for (int k = 0; k < 2; ++k) phase[k] = phaseat(plugin, periods[k]);
        double step = phase[1] - phase[0];
        while (step > 0) step -= 2 * std::numbers::pi;
        const double dw = 2 * std::numbers::pi * (1.0 / periods[1] - 1.0 / periods[0]);
        const double measured = -step / dw;
        EXPECT_NEAR(plugin.reported(control::latency), measured, 0.5);
        EXPECT_EQ(plugin.reported(control::latency), std::round(plugin.reported(control::latency)));
        std::printf("latency %s: reported %g frames, measured %.2f\n", aligned ? "aligned" : "standard",
                    plugin.reported(control::latency), measured);
    }
}

// The lamp: 1 while the last run found a carrier, 0 once a run finds none.
TEST(lv2plugin, carrierlampfollowsthelastrun)
{
    const stereo in = recordfloats();
    pluginlibrary library;
    plugininstance plugin(library, variant::frontpair);
    std::vector<std::vector<float>> out(4);
    const std::vector<float> silence(4096, 0.0f);
    plugin.run(std::span(in.left).first(4096), std::span(in.right).first(4096), out);
    EXPECT_EQ(plugin.reported(control::carrier), 1.0f);
    for (int k = 0; k < 3; ++k) plugin.run(silence, silence, out);
    EXPECT_EQ(plugin.reported(control::carrier), 0.0f);
}

}  // namespace
}  // namespace zelvane::lv2::test
