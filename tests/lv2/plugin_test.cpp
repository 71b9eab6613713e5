// The plugin through its LV2 entry point, loaded from the built bundle, as
// hosts drive it: runs of any length and start offsets against the decoder
// chain run straight, the standard chain against the plain chain, the
// latency it reports against the delay measured through it, a clean start,
// the calibration profile parameter (patch:Set through the worker, patch:Get,
// the saved session, bad files), the rates it takes, and run() allocating
// nothing.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/calibrationprofile.h"
#include "dsp/chain.h"
#include "dsp/plainchain.h"
#include "dsp/samples.h"
#include "dsp/wrap.h"
#include "pluginhost.h"
#include "testrecord/testrecord.h"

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

// A small stand-in for a CD-4 capture, made here from first principles and
// nothing of the decoder: per wall a tone in the audio band (the sum) and a
// 30 kHz carrier whose frequency swings with another tone (the difference),
// every sample on the 24-bit grid so that the plugin's float edge is exact.
stereo capturesignal(int rate, std::size_t frames)
{
    struct wall {
        double sumhz, differencehz, deviationhz;
    };
    constexpr wall walls[2] = {{1000, 700, 3000}, {1500, 400, 2000}};
    stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (int w = 0; w < 2; ++w) {
        std::vector<float>& out = w == 0 ? s.left : s.right;
        double carrierphase = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double sum = 0.2 * std::sin(2 * std::numbers::pi * walls[w].sumhz * t);
            const double frequency =
                30000 + walls[w].deviationhz * std::sin(2 * std::numbers::pi * walls[w].differencehz * t);
            const double value = sum + 0.1 * std::cos(carrierphase);
            carrierphase = std::fmod(carrierphase + 2 * std::numbers::pi * frequency / rate, 2 * std::numbers::pi);
            out[i] = tofloat(fromfloat(static_cast<float>(value)));
        }
    }
    return s;
}

std::vector<std::byte> capturebytes(const stereo& s)
{
    std::vector<std::byte> bytes(s.frames() * captureframebytes);
    for (std::size_t i = 0; i < s.frames(); ++i) {
        pack24(wrapshl(fromfloat(s.left[i]), 8), &bytes[i * captureframebytes]);
        pack24(wrapshl(fromfloat(s.right[i]), 8), &bytes[i * captureframebytes + 3]);
    }
    return bytes;
}

// The decoder chain run straight over the whole capture in one call: what
// the plugin must give, frame for frame. Channels FL, FR, BL, BR as floats.
std::vector<std::vector<float>> chaindecode(int rate, const chainsettings& settings, const stereo& in)
{
    decoderchain chain(rate);
    chain.configure(settings);
    const std::vector<std::byte> capture = capturebytes(in);
    std::vector<std::byte> playback(in.frames() * playbackframebytes);
    chain.process(capture, playback);
    std::vector<std::vector<float>> out(4, std::vector<float>(in.frames()));
    for (std::size_t i = 0; i < in.frames(); ++i)
        for (std::size_t c = 0; c < 4; ++c) out[c][i] = tofloat(unpack24(&playback[i * playbackframebytes + 3 * c]) >> 8);
    return out;
}

// Where two decodes (channels of frames) first differ, or "" where they do
// not: a failure names the channel and frame instead of printing both.
std::string differences(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want)
{
    if (got.size() != want.size()) return "the decodes have different channel counts";
    for (std::size_t c = 0; c < got.size(); ++c) {
        if (got[c].size() != want[c].size())
            return "channel " + std::to_string(c) + ": " + std::to_string(got[c].size()) + " frames instead of " +
                   std::to_string(want[c].size());
        const auto at = std::mismatch(got[c].begin(), got[c].end(), want[c].begin());
        if (at.first != got[c].end())
            return "channel " + std::to_string(c) + " frame " + std::to_string(at.first - got[c].begin()) + ": " +
                   std::to_string(*at.first) + " instead of " + std::to_string(*at.second);
    }
    return {};
}

// Output o of a plugin as channel c of the quad layout (FL, FR, BL, BR).
std::size_t quadchannel(variant v, std::size_t o)
{
    return v == variant::backpair ? o + 2 : o;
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

// Runs of random length (1..8192 frames, seeded).
std::vector<std::vector<float>> runatrandom(plugininstance& plugin, const stereo& in, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::vector<float>> out(4), runout(4);
    for (std::size_t at = 0; at < in.frames();) {
        const std::size_t n = std::min(std::uniform_int_distribution<std::size_t>(1, 8192)(random), in.frames() - at);
        plugin.run(std::span(in.left).subspan(at, n), std::span(in.right).subspan(at, n), runout);
        for (std::size_t o = 0; o < 4; ++o) out[o].insert(out[o].end(), runout[o].begin(), runout[o].end());
        at += n;
    }
    return out;
}

stereo withsilencefirst(const stereo& in, std::size_t frames)
{
    stereo s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    s.left.insert(s.left.end(), in.left.begin(), in.left.end());
    s.right.insert(s.right.end(), in.right.begin(), in.right.end());
    return s;
}

struct runcase {
    int rate;
    variant kind;
    std::size_t silentframes;  // before the material, where the host's timeline starts
    unsigned seed;             // of the run lengths
};

// The material after the case's silence, in the case's runs, against the
// decoder chain over the material alone in one call: "" when equal frame for
// frame from the material's first frame, else where and by how much not.
std::string departure(const pluginlibrary& library, const runcase& c)
{
    const stereo material = capturesignal(c.rate, static_cast<std::size_t>(c.rate) * 6 / 10);
    const auto expected = chaindecode(c.rate, chainsettings{}, material);
    plugininstance plugin(library, c.kind, c.rate);
    if (!plugin.valid()) return "the plugin did not instantiate";
    const auto out = runatrandom(plugin, withsilencefirst(material, c.silentframes), c.seed);
    for (std::size_t o = 0; o < audiooutputs(c.kind); ++o) {
        const std::vector<float>& want = expected[quadchannel(c.kind, o)];
        const std::span<const float> got = std::span(out[o]).subspan(c.silentframes);
        const auto first = std::mismatch(want.begin(), want.end(), got.begin());
        if (first.first == want.end()) continue;
        float worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (std::fabs(got[i] - want[i]) > worst) worst = std::fabs(got[i] - want[i]), at = i;
        return "output " + std::to_string(o) + " departs from the decode at material frame " +
               std::to_string(first.first - want.begin()) + "; the largest difference " +
               std::to_string(20 * std::log10(worst)) + " dBFS at frame " + std::to_string(at);
    }
    return {};
}

// The host cuts the material into runs of any length: the output is the
// decoder chain's over the whole material, frame for frame, at every session
// rate, for the four-output plugin and the pairs.
TEST(lv2plugin, runsofanylengthgivethedecodeofthematerial)
{
    const runcase cases[] = {{96000, variant::quad, 0, 1},     {96000, variant::frontpair, 0, 4},
                             {96000, variant::backpair, 0, 5}, {176400, variant::quad, 0, 6},
                             {192000, variant::quad, 0, 7}};
    const pluginlibrary library;
    for (const runcase& c : cases)
        EXPECT_EQ(departure(library, c), "") << c.rate << " Hz, seed " << c.seed;
}

// The host starts the material anywhere in its timeline, the plugin running
// on silence before it: from the material's first frame the output is the
// same as from a start at frame 0 (no dependence on the frame count before
// it, modulo an oscillator's period or anything else), in runs of any length.
TEST(lv2plugin, wherethematerialstartsdoesnotchangeitsdecode)
{
    // Half a second of silence is what a live host (jalv, PipeWire) runs
    // the plugin on before the capture comes.
    const runcase cases[] = {{96000, variant::quad, 7, 2},       {96000, variant::quad, 13, 3},
                             {96000, variant::frontpair, 1, 4},  {96000, variant::backpair, 4099, 5},
                             {96000, variant::quad, 49024, 9},   {176400, variant::quad, 5, 6},
                             {192000, variant::quad, 9, 8},      {192000, variant::quad, 96011, 10}};
    const pluginlibrary library;
    for (const runcase& c : cases)
        EXPECT_EQ(departure(library, c), "") << c.rate << " Hz, " << c.silentframes << " silent frames, seed " << c.seed;
}

// "Standard chain" on: the fixed-point chain bit for bit, as the plain chain
// decodes the same frames with the same positions, while the host cuts the
// runs at random and changes the positions between them. The plain chain
// starts its oscillator afresh on every call, so the positions change where
// a whole number of oscillator periods (16 frames) has passed; the runs
// between them end anywhere.
TEST(lv2plugin, standardchainequalstheplainchainbitforbit)
{
    struct runcase {
        variant kind;
        unsigned seed;
    };
    const runcase cases[] = {{variant::quad, 1}, {variant::quad, 2}, {variant::frontpair, 3}, {variant::backpair, 4}};
    const stereo in = capturesignal(96000, 150000);
    const std::vector<std::byte> capture = capturebytes(in);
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
        plugin.setting(control::standard) = 1;
        struct settingsfrom {
            std::size_t frame;
            blockpositions positions;
        };
        std::vector<settingsfrom> changes{{0, {0, 0, 1, 1, false}}};
        const auto apply = [&](const blockpositions& p) {
            plugin.setting(control::threshold) = static_cast<float>(p.threshold);
            plugin.setting(control::gain) = static_cast<float>(p.gain);
            plugin.setting(control::sepleft) = static_cast<float>(p.sepleft);
            plugin.setting(control::sepright) = static_cast<float>(p.sepright);
            plugin.setting(control::alignsum) = p.alignsum ? 1.0f : 0.0f;
            // The CD-4 chain's own controls leave the standard chain alone.
            plugin.setting(control::trimgainleft) = static_cast<float>(pick({-3, 0, 4}));
            plugin.setting(control::capture) = static_cast<float>(pick({0, 1}));
        };
        apply(changes.back().positions);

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
                apply(p);
            }
        }
        ASSERT_GT(changes.size(), 3u) << "the case should change its settings a few times";

        dspstate state;
        std::vector<std::byte> expected(frames * playbackframebytes);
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

// The controls reach the chain as the settings they name: each case's
// decode equals the decoder chain's with those settings, and differs from
// the default decode where the setting changes what the chain does.
TEST(lv2plugin, controlsreachthechainasthesettingstheyname)
{
    struct controlcase {
        const char* what;
        control port;
        float value;
        void (*expect)(chainsettings&);
    };
    const controlcase cases[] = {
        {"threshold", control::threshold, 40, [](chainsettings& s) { s.threshold = 40; }},
        {"pre-gain", control::gain, 1, [](chainsettings& s) { s.pregain = 1; }},
        {"phono-stage capture", control::capture, 1, [](chainsettings& s) { s.capture = capturecurve::riaa; }},
        {"left gain trim", control::trimgainleft, -6, [](chainsettings& s) { s.trim[0].gain = std::pow(10.0, -6 / 20.0); }},
        {"right delay trim", control::trimdelayright, 25, [](chainsettings& s) { s.trim[1].delayseconds = 25e-6; }},
        {"trim beyond its range", control::trimgainright, 40,
         [](chainsettings& s) { s.trim[1].gain = std::pow(10.0, 12 / 20.0); }},
        {"declick off", control::declick, 0, [](chainsettings& s) { s.declick = false; }},
        {"hard gate", control::softblend, 0, [](chainsettings& s) { s.softblend = false; }},
        {"no crosstalk cancelling", control::crosstalkcancel, 0, [](chainsettings& s) { s.crosstalkcancel = false; }},
        {"no carrier tracking", control::trackcarrier, 0, [](chainsettings& s) { s.trackcarrier = false; }},
        {"force the difference", control::forcedifference, 1, [](chainsettings& s) { s.forcedifference = true; }},
        {"difference alone in the rears", control::monitordifference, 1,
         [](chainsettings& s) { s.monitor = rearmonitor::difference; }},
        {"standard chain", control::standard, 1, [](chainsettings& s) { s.kind = chainkind::standard; }},
        {"aligned standard chain needs both", control::alignsum, 1, [](chainsettings&) {}},
    };
    const stereo in = capturesignal(96000, 30000);
    pluginlibrary library;
    for (const controlcase& c : cases) {
        SCOPED_TRACE(c.what);
        chainsettings expected;
        c.expect(expected);
        plugininstance plugin(library, variant::quad);
        plugin.setting(c.port) = c.value;
        EXPECT_EQ(differences(runatrandom(plugin, in, 11), chaindecode(96000, expected, in)), "");
    }
}

// A float a host hands over lands on the nearest 24-bit sample, and beyond
// full scale on full scale, exactly as a 24-bit file would give it.
TEST(lv2plugin, floatsbetweenorbeyondthe24bitstepsdecodeasthenearestsample)
{
    const stereo in = capturesignal(96000, 40000);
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
        EXPECT_EQ(differences(runinblocks(plugin, moved, 8192), reference), "");
    }

    // Beyond full scale: the same as full scale itself.
    stereo loud = in, clipped = in;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        loud.left[i] = in.left[i] * 64.0f;
        clipped.left[i] = tofloat(fromfloat(loud.left[i]));
    }
    plugininstance a(library, variant::quad), b(library, variant::quad);
    EXPECT_EQ(differences(runinblocks(a, loud, 8192), runinblocks(b, clipped, 8192)), "");
}

// A host may hand the plugin its input buffers as outputs too (processing
// in place): the decode is the same as into buffers of its own.
TEST(lv2plugin, processinginplacegivesthesamedecode)
{
    const stereo in = capturesignal(96000, 50000);
    pluginlibrary library;
    plugininstance apart(library, variant::quad), inplace(library, variant::quad);
    const auto expected = runinblocks(apart, in, 3000);
    std::vector<std::vector<float>> out(4), runout(4);
    for (std::size_t at = 0; at < in.frames(); at += 3000) {
        const std::size_t n = std::min<std::size_t>(3000, in.frames() - at);
        std::vector<float> left(in.left.begin() + at, in.left.begin() + at + n),
            right(in.right.begin() + at, in.right.begin() + at + n);
        inplace.runinplace(left, right, runout);
        out[0].insert(out[0].end(), left.begin(), left.end());
        out[1].insert(out[1].end(), right.begin(), right.end());
        for (std::size_t o = 2; o < 4; ++o) out[o].insert(out[o].end(), runout[o].begin(), runout[o].end());
    }
    EXPECT_EQ(differences(out, expected), "");
}

// Whatever ran before (a part of the material, other settings), activate()
// starts as a new instance does.
TEST(lv2plugin, activatestartsafresh)
{
    const stereo in = capturesignal(96000, 60000);
    pluginlibrary library;
    plugininstance fresh(library, variant::quad), used(library, variant::quad);
    used.setting(control::standard) = 1;
    runinblocks(used, {{in.left.begin(), in.left.begin() + 20003}, {in.right.begin(), in.right.begin() + 20003}}, 777);
    used.setting(control::standard) = 0;
    used.activate();
    EXPECT_EQ(differences(runinblocks(used, in, 4096), runinblocks(fresh, in, 4096)), "");
}

// The decode starts without a click: the first 1000 frames of every output
// change from sample to sample by no more than the programme itself does
// once the decoder has settled (the CD-4 chain starts at stereo and blends
// the difference in smoothly).
TEST(lv2plugin, thedecodestartswithoutaclick)
{
    pluginlibrary library;
    for (const int rate : {96000, 192000}) {
        SCOPED_TRACE(rate);
        const stereo in = capturesignal(rate, static_cast<std::size_t>(rate));
        plugininstance plugin(library, variant::quad, rate);
        const auto out = runatrandom(plugin, in, 3);
        const auto largeststep = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
            float step = 0;
            for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
            return step;
        };
        for (std::size_t c = 0; c < 4; ++c) {
            const float programme = largeststep(out[c], in.frames() / 2, in.frames());
            EXPECT_LE(largeststep(out[c], 0, 1000), programme) << "output " << c;
        }
    }
}

// The phase of output channel 0 against a sine of `hz` on the left input,
// by a fit over whole seconds once the filters have settled.
double phaseat(plugininstance& plugin, int rate, double hz)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const std::size_t frames = static_cast<std::size_t>(rate), settle = frames / 10;
    stereo in{std::vector<float>(frames), std::vector<float>(frames, 0.0f)};
    for (std::size_t i = 0; i < frames; ++i) in.left[i] = tofloat(fromfloat(static_cast<float>(0.1 * std::sin(w * i))));
    plugin.activate();
    const auto out = runinblocks(plugin, in, 1024);
    double re = 0, im = 0;
    for (std::size_t i = settle; i < frames; ++i) {
        re += out[0][i] * std::sin(w * i);
        im += out[0][i] * std::cos(w * i);
    }
    return std::atan2(im, re);
}

// The group delay through the plugin at hz, in frames: the phase's slope
// between hz - 25 and hz + 25, which tells delays apart up to rate / 50
// frames (1920 at 96 kHz), far beyond any the chain has.
double measureddelay(plugininstance& plugin, int rate, double hz)
{
    const double low = hz - 25, high = hz + 25;
    double step = phaseat(plugin, rate, high) - phaseat(plugin, rate, low);
    while (step > 0) step -= 2 * std::numbers::pi;
    return -step / (2 * std::numbers::pi * (high - low) / rate);
}

// The latency a host reads is the delay it measures: the group delay of the
// front-left output at 10 kHz (where a misalignment of tracks is heard
// first), on the sum path (no carrier: the difference stays out), for every
// chain and session rate.
TEST(lv2plugin, reportsthedelaymeasuredthroughit)
{
    struct delaycase {
        int rate;
        bool standard, aligned;
    };
    const delaycase cases[] = {{96000, false, false}, {176400, false, false}, {192000, false, false},
                               {96000, true, false},  {96000, true, true}};
    pluginlibrary library;
    for (const delaycase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, standard " << c.standard << ", aligned " << c.aligned);
        plugininstance plugin(library, variant::quad, c.rate);
        plugin.setting(control::standard) = c.standard ? 1.0f : 0.0f;
        plugin.setting(control::alignsum) = c.aligned ? 1.0f : 0.0f;
        plugin.setting(control::threshold) = 100;
        const double measured = measureddelay(plugin, c.rate, 10000);
        EXPECT_NEAR(plugin.reported(control::latency), measured, 0.5);
        EXPECT_EQ(plugin.reported(control::latency), std::round(plugin.reported(control::latency)));
        chainsettings settings = c.standard ? standardsettings() : chainsettings{};
        settings.alignsum = c.aligned;
        settings.threshold = 100;
        decoderchain chain(c.rate);
        chain.configure(settings);
        std::printf("latency at %d Hz, %s: reported %g frames, the chain's %.3f, measured %.3f (1 kHz: %.3f)\n",
                    c.rate, c.standard ? (c.aligned ? "standard aligned" : "standard") : "CD-4 chain",
                    plugin.reported(control::latency), chain.latencyframes(), measured,
                    measureddelay(plugin, c.rate, 1000));
    }
}

// The latency port against the delay of a record through the plugin: a
// band-limited impulse cut on a record by the record model (which cuts with
// the RIAA recording curve and plays back with no delay of its own), played
// through the plugin, and the delay read as the shift of the impulse's
// energy centroid from the programme's to the output's (the group delay
// averaged over the impulse's band by its energy), at every session rate.
// The sum alone (all four channels alike: what the decode shares with the
// session's other tracks) within a quarter frame, so that a host that
// compensates by the port leaves the decode that close to them; the
// difference alone (front against back: the demodulator's path, lined up
// with the sum by the chain and, per cartridge, by the calibration's delay
// trim) within a frame.
TEST(lv2plugin, latencyportisthedelayofarecordthroughit)
{
    // The impulse's band: from 2 kHz, where the subsonic filters' group
    // delay (a property of the chain's response, not a delay a host can
    // take out: a quarter frame at 1 kHz) has died away, to 10 kHz, inside
    // the cut's flat band.
    constexpr double lowhz = 2000, highhz = 10000;
    constexpr std::int64_t at = 48000;     // where it is cut: half a second in, the carrier meter settled
    constexpr std::int64_t halfwidth = 4000;  // programme frames around it that hold its energy
    const double carrieramplitude = std::pow(10.0, -25.0 / 20);  // -25 dBFS, as records carry it
    struct delaycase {
        int rate;
        bool difference;
    };
    const delaycase cases[] = {{96000, false}, {96000, true},  {176400, false},
                               {176400, true}, {192000, false}, {192000, true}};
    pluginlibrary library;
    for (const delaycase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << (c.difference ? "difference" : "sum"));
        // A Blackman-windowed band-pass (two sincs) at programmerate,
        // centred on `at`.
        const auto impulse = [&](std::int64_t i) {
            const double t = static_cast<double>(i - at);
            if (std::fabs(t) >= halfwidth / 2) return 0.0;
            const auto lowpass = [t](double hz) {
                const double x = 2 * hz / programmerate * t;
                const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                return 2 * hz / programmerate * sinc;
            };
            const double w = 2 * std::numbers::pi * (t / halfwidth + 0.5);
            return 0.5 * (lowpass(highhz) - lowpass(lowhz)) * (0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w));
        };
        programme p;
        p.frames = at + 2 * halfwidth + 6000;
        std::int64_t frame = 0;
        std::vector<double> source;
        p.next = [&](quadsample& q, double& carrier) {
            const double x = impulse(frame++);
            source.push_back(x);
            q = {x, x, c.difference ? -x : x, c.difference ? -x : x};
            carrier = carrieramplitude;
        };
        recordsettings settings;
        settings.capturerate = c.rate;
        const std::vector<stereosample> record = makerecord(settings, p);
        stereo in{std::vector<float>(record.size()), std::vector<float>(record.size())};
        for (std::size_t i = 0; i < record.size(); ++i) {
            in.left[i] = tofloat(recordsample(record[i].left) >> 8);
            in.right[i] = tofloat(recordsample(record[i].right) >> 8);
        }
        plugininstance plugin(library, variant::quad, c.rate);
        const auto out = runinblocks(plugin, in, 1024);

        // Centroids in seconds: the programme's, and the front-left
        // output's over a window centred on its peak (the residue of the
        // carrier spreads evenly on both sides of it then).
        const auto centroid = [](const auto& signal, std::size_t first, std::size_t last, double rate) {
            double moment = 0, energy = 0;
            for (std::size_t i = first; i < last; ++i) {
                const double e = static_cast<double>(signal[i]) * static_cast<double>(signal[i]);
                moment += e * static_cast<double>(i);
                energy += e;
            }
            return moment / energy / rate;
        };
        const double programmecentre = centroid(source, 0, source.size(), programmerate);
        const auto reach = static_cast<std::ptrdiff_t>(halfwidth * c.rate / programmerate);
        const auto louder = [](float a, float b) { return std::fabs(a) < std::fabs(b); };
        const auto peak = static_cast<std::size_t>(
            std::max_element(out[0].begin() + reach, out[0].end() - reach, louder) - out[0].begin());
        const auto window = static_cast<std::size_t>(reach);
        const double measured =
            (centroid(out[0], peak - window, peak + window + 1, c.rate) - programmecentre) * c.rate;
        EXPECT_NEAR(plugin.reported(control::latency), measured, c.difference ? 1.0 : 0.25);
        std::printf("latency at %d Hz, %s: reported %g frames, measured through a record %.3f\n", c.rate,
                    c.difference ? "difference" : "sum", plugin.reported(control::latency), measured);
    }
}

// The lamp: 1 while the last run found a carrier, 0 once the carrier has
// been gone for a while; the meter's outputs stay in their ranges.
TEST(lv2plugin, carrierlampandmeterfollowtheruns)
{
    const stereo in = capturesignal(96000, 48000);
    pluginlibrary library;
    plugininstance plugin(library, variant::frontpair);
    runinblocks(plugin, in, 4096);
    EXPECT_EQ(plugin.reported(control::carrier), 1.0f);
    for (const control c : {control::blendleft, control::blendright}) {
        EXPECT_GE(plugin.reported(c), 0.0f);
        EXPECT_LE(plugin.reported(c), 1.0f);
    }
    const stereo silence{std::vector<float>(2 * 96000, 0.0f), std::vector<float>(2 * 96000, 0.0f)};
    runinblocks(plugin, silence, 4096);
    EXPECT_EQ(plugin.reported(control::carrier), 0.0f);
    EXPECT_EQ(plugin.reported(control::clicksleft), std::round(plugin.reported(control::clicksleft)));
}

// Every session rate instantiates, as a host that tries the plugin at a rate
// of its own choosing (Audacity's first scan) needs. The CD-4 rates decode;
// at any other the capture passes as stereo, left and right to the front
// exactly, the back silent, the lamp off and no latency, and the host's log
// is told once why, naming the rate.
TEST(lv2plugin, everyrateinstantiatesandonlythecd4ratesdecode)
{
    struct ratecase {
        double rate;
        const char* why;
    };
    const ratecase stereorates[] = {{44100, "CD-4 needs a 96 kHz or faster session; this one runs at 44100 Hz"},
                                    {48000, "CD-4 needs a 96 kHz or faster session; this one runs at 48000 Hz"},
                                    {88200, "CD-4 needs a 96 kHz or faster session; this one runs at 88200 Hz"},
                                    {96001, "CD-4 decodes in a 96, 176.4 or 192 kHz session; this one runs at "
                                            "96001 Hz"},
                                    {384000, "CD-4 decodes in a 96, 176.4 or 192 kHz session; this one runs at "
                                             "384000 Hz"}};
    pluginlibrary library;
    for (const ratecase& c : stereorates) {
        const stereo in = capturesignal(static_cast<int>(c.rate), 5000);
        for (const variant v : {variant::quad, variant::frontpair, variant::backpair}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, variant " << static_cast<int>(v));
            hostfeatures host;
            plugininstance plugin(library, v, c.rate, &host);
            ASSERT_TRUE(plugin.valid());
            EXPECT_NE(host.logged.find(c.why), std::string::npos) << host.logged;
            const std::string once = host.logged;
            plugin.activate();
            const auto out = runatrandom(plugin, in, 7);
            EXPECT_EQ(host.logged, once) << "a second word through the log";
            for (std::size_t o = 0; o < audiooutputs(v); ++o) {
                const std::size_t channel = quadchannel(v, o);
                const std::vector<float> want = channel == 0   ? in.left
                                                : channel == 1 ? in.right
                                                               : std::vector<float>(in.frames(), 0.0f);
                EXPECT_EQ(differences({out[o]}, {want}), "") << "output " << o;
            }
            EXPECT_EQ(plugin.reported(control::carrier), 0.0f);
            EXPECT_EQ(plugin.reported(control::latency), 0.0f);
            EXPECT_EQ(plugin.reported(control::blendleft), 0.0f);
        }
    }
    // In place, as hosts may run it: the front still gets the input.
    {
        plugininstance plugin(library, variant::quad, 44100);
        stereo in = capturesignal(44100, 3000);
        const stereo original = in;
        std::vector<std::vector<float>> out(4);
        plugin.runinplace(in.left, in.right, out);
        EXPECT_EQ(differences({in.left, in.right, out[2], out[3]},
                              {original.left, original.right, std::vector<float>(3000, 0.0f),
                               std::vector<float>(3000, 0.0f)}),
                  "");
    }
    for (const double rate : {96000.0, 176400.0, 192000.0}) {
        hostfeatures host;
        plugininstance plugin(library, variant::quad, rate, &host);
        EXPECT_TRUE(plugin.valid()) << rate;
        EXPECT_EQ(host.logged.find("CD-4"), std::string::npos) << host.logged;
    }

    // The fixed-point chain exists only at 96000 Hz: at the other rates the
    // toggle leaves the CD-4 chain decoding.
    for (const int rate : {176400, 192000}) {
        const stereo in = capturesignal(rate, 20000);
        plugininstance plugin(library, variant::quad, rate);
        plugin.setting(control::standard) = 1;
        EXPECT_EQ(differences(runatrandom(plugin, in, 4), chaindecode(rate, chainsettings{}, in)), "") << rate;
    }
}

// ---------------------------------------------------------------- profile

// A folder of profile files for one test, removed with it.
class profilefolder {
public:
    profilefolder()
        : path(std::filesystem::temp_directory_path() / ("zelvane-lv2-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++)))
    {
        std::filesystem::create_directories(path);
    }
    ~profilefolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
    std::filesystem::path path;

private:
    static inline int counter = 0;
};

calibrationprofile leftcorrection()
{
    calibrationprofile p;
    p.sides[0].gain = 0.5;
    p.sides[0].delayseconds = 20e-6;
    p.sides[1].gain = 1.25;
    return p;
}

chainsettings withprofile(const calibrationprofile& p)
{
    chainsettings s;
    s.profile = p.sides;
    return s;
}

// A patch:Set of the parameter: the worker reads and parses the file, run()
// takes the profile from the worker's response, the decode from then on is
// the decoder chain's with that profile (and not the one without), the
// plugin announces the file, and a patch:Get is answered with it.
TEST(lv2plugin, aprofilesetwithpatchsetchangesthedecode)
{
    profilefolder folder;
    const std::string file = folder.write("cartridge.profile", formatprofile(leftcorrection(), "a test cartridge"));
    const stereo in = capturesignal(96000, 40000);
    pluginlibrary library;
    hostfeatures host(folder.path.string());
    plugininstance plugin(library, variant::quad, 96000, &host);
    ASSERT_TRUE(plugin.valid());

    std::vector<std::vector<float>> out(4);
    const std::vector<float> silence(256, 0.0f);
    plugin.run(silence, silence, out);
    EXPECT_EQ(plugin.announced(), std::string()) << "a fresh plugin announces that it has no profile";

    plugin.setcalibration(file);
    plugin.run(silence, silence, out);
    ASSERT_EQ(host.requests.count, 1u) << "run() hands the file to the worker";
    plugin.runworker();
    plugin.forget();
    plugin.run(silence, silence, out);  // the response arrives after this run
    plugin.activate();
    EXPECT_EQ(differences(runatrandom(plugin, in, 5), chaindecode(96000, withprofile(leftcorrection()), in)), "");
    EXPECT_NE(differences(chaindecode(96000, withprofile(leftcorrection()), in), chaindecode(96000, chainsettings{}, in)),
              "")
        << "the profile should change the decode";
    EXPECT_EQ(plugin.announced(), file);
    EXPECT_EQ(host.logged, "");

    plugin.forget();
    plugin.askcalibration();
    plugin.run(silence, silence, out);
    EXPECT_EQ(plugin.announced(), file) << "patch:Get is answered";

    // An empty path clears the profile.
    plugin.setcalibration("");
    plugin.run(silence, silence, out);
    plugin.runworker();
    plugin.run(silence, silence, out);
    plugin.activate();
    EXPECT_EQ(differences(runatrandom(plugin, in, 6), chaindecode(96000, chainsettings{}, in)), "");
    EXPECT_EQ(plugin.announced(), std::string());
}

// The host's saved session keeps the profile: save() stores the file as an
// atom:Path in the host's abstract form (here relative to the session
// folder), and a new instance restored from that state decodes with the
// profile and announces the file; a state without the key means no profile.
TEST(lv2plugin, theprofileiskeptinthesavedsession)
{
    profilefolder folder;
    const std::string file = folder.write("cartridge.profile", formatprofile(leftcorrection()));
    const stereo in = capturesignal(96000, 40000);
    pluginlibrary library;
    hostfeatures host(folder.path.string());
    savedstate state;
    {
        plugininstance plugin(library, variant::quad, 96000, &host);
        EXPECT_TRUE(plugin.save(host.statefeatures()).empty()) << "no profile, nothing stored";
        std::vector<std::vector<float>> out(4);
        const std::vector<float> silence(64, 0.0f);
        plugin.setcalibration(file);
        plugin.run(silence, silence, out);
        plugin.runworker();
        plugin.run(silence, silence, out);
        state = plugin.save(host.statefeatures());
    }
    const LV2_URID key = host.map(calibrationuri);
    ASSERT_EQ(state.count(key), 1u);
    EXPECT_EQ(host.unmap(state[key].type), LV2_ATOM__Path);
    EXPECT_EQ(std::string(state[key].bytes.data()), "cartridge.profile") << "the path as the host maps it";

    plugininstance restored(library, variant::backpair, 96000, &host);
    EXPECT_EQ(restored.restore(state, host.statefeatures()), LV2_STATE_SUCCESS);
    const auto decoded = runatrandom(restored, in, 8);
    const auto expected = chaindecode(96000, withprofile(leftcorrection()), in);
    EXPECT_EQ(differences({decoded[0], decoded[1]}, {expected[2], expected[3]}), "");
    EXPECT_EQ(restored.announced(), file);
    EXPECT_EQ(restored.save(host.statefeatures()).at(key).bytes, state[key].bytes) << "saved again as it came";

    EXPECT_EQ(restored.restore({}, host.statefeatures()), LV2_STATE_SUCCESS);
    restored.activate();
    const auto plain = runatrandom(restored, in, 9);
    const auto unprofiled = chaindecode(96000, chainsettings{}, in);
    EXPECT_EQ(differences({plain[0]}, {unprofiled[2]}), "");
    EXPECT_EQ(host.logged, "");
}

// A profile that cannot be used is logged through the host's log, naming
// the file (and the line, where the text is at fault), and the profile in
// force stays: through patch:Set and through a restored session alike; a
// host without a worker leaves the profile as it is.
TEST(lv2plugin, abadprofileisloggedandtheoldonestays)
{
    profilefolder folder;
    const std::string good = folder.write("good.profile", formatprofile(leftcorrection()));
    struct badcase {
        const char* what;
        std::string path;
        std::string logged;  // what the log must hold
    };
    const badcase cases[] = {
        {"a line that is not a profile's", folder.write("bad.profile", "zelvane-calibration 1\n# fine so far\nleft gain x\n"),
         "bad.profile:3: "},
        {"not a profile at all", folder.write("empty.profile", ""), "empty.profile"},
        {"no such file", (folder.path / "missing.profile").string(), "missing.profile: cannot be read"},
        {"a folder", folder.path.string(), folder.path.string() + ": "},
    };
    const stereo in = capturesignal(96000, 30000);
    const auto expected = chaindecode(96000, withprofile(leftcorrection()), in);
    pluginlibrary library;
    for (const badcase& c : cases) {
        SCOPED_TRACE(c.what);
        hostfeatures host(folder.path.string());
        plugininstance plugin(library, variant::quad, 96000, &host);
        std::vector<std::vector<float>> out(4);
        const std::vector<float> silence(64, 0.0f);
        plugin.setcalibration(good);
        plugin.run(silence, silence, out);
        plugin.runworker();
        plugin.run(silence, silence, out);
        const savedstate goodstate = plugin.save(host.statefeatures());
        ASSERT_EQ(goodstate.size(), 1u);

        plugin.setcalibration(c.path);
        plugin.run(silence, silence, out);
        plugin.runworker();
        plugin.run(silence, silence, out);
        EXPECT_NE(host.logged.find(c.logged), std::string::npos) << host.logged;
        plugin.activate();
        EXPECT_EQ(differences(runatrandom(plugin, in, 2), expected), "") << "the good profile stays after a patch:Set";
        EXPECT_EQ(plugin.save(host.statefeatures()), goodstate) << "and is what the session keeps";

        host.logged.clear();
        savedstate badstate = goodstate;
        const std::string& stored = c.path;
        badstate.begin()->second.bytes.assign(stored.begin(), stored.end());
        badstate.begin()->second.bytes.push_back('\0');
        EXPECT_EQ(plugin.restore(badstate, host.statefeatures()), LV2_STATE_SUCCESS);
        EXPECT_NE(host.logged.find(c.logged), std::string::npos) << host.logged;
        plugin.activate();
        EXPECT_EQ(differences(runatrandom(plugin, in, 3), expected), "") << "the good profile stays after a restore";
    }

    hostfeatures noworker(folder.path.string());
    noworker.withworker = false;
    plugininstance plugin(library, variant::quad, 96000, &noworker);
    std::vector<std::vector<float>> out(4);
    const std::vector<float> silence(64, 0.0f);
    plugin.setcalibration(good);
    plugin.run(silence, silence, out);
    EXPECT_EQ(plugin.announced(), std::string()) << "without a worker the profile stays none, and it says so";
    EXPECT_NE(noworker.logged.find("no worker"), std::string::npos) << noworker.logged;
}

// run() is called on the host's real-time thread: whatever the run length
// and whatever changed since the last run (the chain, the trims, a profile
// arriving from the worker, patch messages), it allocates nothing.
TEST(lv2plugin, runallocatesnothing)
{
    profilefolder folder;
    const std::string file = folder.write("cartridge.profile", formatprofile(leftcorrection()));
    const stereo in = capturesignal(96000, 40000);
    pluginlibrary library;
    hostfeatures host(folder.path.string());
    plugininstance plugin(library, variant::quad, 96000, &host);
    const long beforeactivate = allocations.load();
    plugin.activate();
    ASSERT_GT(allocations.load(), beforeactivate) << "the count does not see the plugin's own allocations";
    std::size_t at = 0;
    for (const std::size_t n : {1, 17, 256, 8192, 10000, 3, 2048, 4097}) {
        std::vector<float> left(in.left.begin() + at, in.left.begin() + at + n),
            right(in.right.begin() + at, in.right.begin() + at + n);
        std::vector<std::vector<float>> runout(4, std::vector<float>(n));
        plugin.setting(control::standard) = n % 2 == 0 ? 1.0f : 0.0f;
        plugin.setting(control::gain) = static_cast<float>(n % 3);
        plugin.setting(control::trimdelayleft) = static_cast<float>(n % 50);
        plugin.setting(control::softblend) = n % 5 == 0 ? 1.0f : 0.0f;
        if (n == 17) plugin.setcalibration(file);
        if (n == 256) plugin.runworker();  // the response arrives in this run
        if (n == 3) plugin.askcalibration();
        const long before = allocations.load();
        plugin.runprepared(left, right, runout);
        EXPECT_EQ(allocations.load() - before, 0) << "a run of " << n << " frames allocated";
        at += n;
    }
    EXPECT_EQ(plugin.announced(), file);
}

}  // namespace
}  // namespace zelvane::lv2::test
