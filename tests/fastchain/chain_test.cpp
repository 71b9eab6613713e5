// The fast chain against the plain chain, byte for
// byte, with every level, carrier flag and open-gate count, on inputs chosen to reach every
// corner: full-scale noise (every wrap in every filter), a CD-4-like signal
// (the gate open nearly always) and a carrier that comes and goes (the gate
// flapping, held phases), under settings from the extremes of each slider and
// with the optional sum-path alignment, and in blocks of awkward sizes (the
// stage runs and the equaliser wavefront filling and draining).
//
// ZELVANE_FASTCHAIN_SOAK=n runs n times as many blocks (a soak, not for the normal
// test run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/fast/fastchain.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "dsp/plainchain.h"
#include "levels.h"

namespace zelvane {
namespace {

std::size_t soak()
{
    const char* v = std::getenv("ZELVANE_FASTCHAIN_SOAK");
    return v != nullptr && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 1;
}

// A 24-bit sample value onto the end of a capture.
void put24(std::vector<std::byte>& out, std::int32_t v)
{
    out.resize(out.size() + 3);
    pack24(wrapshl(v, 8), &out[out.size() - 3]);
}

// Uniformly random bytes: every sample value, every wrap.
std::vector<std::byte> noise(std::size_t frames, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::byte> out(frames * captureframebytes);
    for (auto& b : out) b = static_cast<std::byte>(rng());
    return out;
}

// Sum tones plus a 30 kHz carrier frequency-modulated by a tone on each side.
// With a gate, the carrier is switched on and off at random lengths and a
// random level around the threshold, so the gate flaps.
std::vector<std::byte> cd4(std::size_t frames, std::uint32_t seed, bool flapping)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> runlength(1, 400);
    std::uniform_real_distribution<double> level(0.0, 0.02);
    constexpr double twopi = 2 * std::numbers::pi;
    std::vector<std::byte> out;
    out.reserve(frames * captureframebytes);
    double phase[2] = {0, 0}, carrier[2] = {0.1, 0.08};
    int left = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / streamrate;
        if (flapping && --left <= 0) {
            left = runlength(rng);
            for (double& c : carrier) c = (rng() & 1) ? level(rng) : 0.0;
        }
        for (int c = 0; c < 2; ++c) {
            const double f = 30000 + (c == 0 ? 3000 : 1200) * std::sin(twopi * (c == 0 ? 1000 : 300) * t);
            phase[c] = std::fmod(phase[c] + twopi * f / streamrate, twopi);
            const double v = (c == 0 ? 0.3 : 0.25) * std::sin(twopi * (c == 0 ? 440 : 2500) * t) +
                             carrier[c] * std::cos(phase[c]);
            put24(out, static_cast<std::int32_t>(std::lround(v * 8388607.0)));
        }
    }
    return out;
}

// Threshold, gain, separation left and right: the start-up positions, each
// slider at its ends, and odd values between; some with the sum path
// aligned, placed so that the alignment is also switched on right after long
// runs with it off (blocks 6 and 10 below), when its history must be whole.
constexpr blockpositions settings[] = {
    {0, 0, 1, 1},    {0, 8, 100, 100, true}, {100, 0, 0, 0},      {12, 1, 2, 1, true}, {12, 1, 2, 1},
    {50, 4, 100, 0}, {3, 3, 37, 63, true},   {100, 8, 0, 100},    {0, 0, 1, 1},
};

struct inputcase {
    const char* name;
    std::vector<std::byte> (*make)(std::size_t frames, std::uint32_t seed);
};

const inputcase inputs[] = {
    {"noise", noise},
    {"cd4", [](std::size_t n, std::uint32_t seed) { return cd4(n, seed, false); }},
    {"flapping", [](std::size_t n, std::uint32_t seed) { return cd4(n, seed, true); }},
};

class chain : public testing::TestWithParam<std::tuple<inputcase, simdlevel>> {};

// One long run through fresh states: blocks of awkward sizes and whole
// blocks, the settings changing from block to block, every output byte,
// level, carrier flag and open-gate count compared.
TEST_P(chain, MatchesThePlainChainByteForByte)
{
    const auto& [input, level] = GetParam();
    if (!runnable(level)) GTEST_SKIP() << lacking(level);
    const std::vector<std::size_t> sizes = {1,    5,   11,  12,   13,          255,  256,
                                            257, 511, 512, 513, 1000, blockframes, 4093, blockframes};
    std::size_t total = 0;
    for (std::size_t s : sizes) total += s;
    const std::size_t rounds = soak();
    const std::vector<std::byte> capture = input.make(total * rounds, 1234);

    dspstate plain, fast;

    std::size_t first = 0, block = 0;
    for (std::size_t round = 0; round < rounds; ++round)
        for (std::size_t frames : sizes) {
            const blockpositions& pos = settings[block % std::size(settings)];
            const auto in = std::span(capture).subspan(first * captureframebytes, frames * captureframebytes);
            std::vector<std::byte> expected(frames * playbackframebytes, std::byte{0x5a});
            const blockresult want = plainchain(plain, pos, in, expected);
            std::vector<std::byte> got(frames * playbackframebytes, std::byte{0xa5});
            const blockresult have = runchain(fast, pos, in, got, level);
            const std::string where = "block " + std::to_string(block) + " (" + std::to_string(frames) +
                                      " frames from frame " + std::to_string(first) + ")";
            std::size_t bad = 0;
            while (bad < got.size() && got[bad] == expected[bad]) ++bad;
            ASSERT_EQ(bad, got.size()) << where << ": first differing byte in frame " << bad / playbackframebytes;
            ASSERT_EQ(have.levels, want.levels) << where;
            ASSERT_EQ(have.carrier, want.carrier) << where;
            ASSERT_EQ(have.openframes, want.openframes) << where;
            first += frames;
            ++block;
        }
}

INSTANTIATE_TEST_SUITE_P(inputs, chain, testing::Combine(testing::ValuesIn(inputs), testing::ValuesIn(alllevels)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    levelname(std::get<1>(info.param));
                         });

// The vector cascades take a different route for a section gain depending on
// its range (the IFMA step only for gains below 2^17, the 64-bit multiply for
// any gain above -2^31 + 65536, plain sections otherwise). Hand-set gains at
// each edge, on full-scale noise: every level gives the baseline's bytes.
class handsetgains : public testing::TestWithParam<simdlevel> {};

TEST_P(handsetgains, AtEachPathsEdgesGiveTheBaselinesBytes)
{
    const simdlevel level = GetParam();
    if (!runnable(level)) GTEST_SKIP() << lacking(level);
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::vector<std::int32_t>> gainsets = {
        {0, 1, 32768, 65535, 65536, 65537, 131071, 100000},       // all within the IFMA step's range
        {131072, 0, 65536, 131071, 65537, 1, 65535, 99999},       // one just above it
        {-1, 65536, 0, 131071, 1, 65535, 32768, 65537},           // one just below it
        {most, least + 65536, -1, 65536, 0, 131072, 7, 65535},    // the widest the vector sections take
        {least + 65535, 65536, 131071, 0, most, 1, least, 65537}, // beyond those too
    };
    const std::vector<std::byte> capture = noise(3000, 99);
    for (const auto& gains : gainsets) {
        const auto sethand = [&gains](dspstate& st) {
            std::size_t k = 0;
            const auto sethandgains = [&](auto& eq) {
                for (int j = 0; j < eq.sections; ++j) {
                    eqcoefs c = eq.coefs(j);
                    c.gain = gains[k++ % gains.size()];
                    eq.setcoefs(j, c);
                }
            };
            for (int c = 0; c < 2; ++c) {
                sethandgains(*st.riaasum[c]);
                sethandgains(*st.riaadif[c]);
                sethandgains(*st.anrsdif[c]);
            }
        };
        for (const blockpositions& pos : {settings[0], settings[3]}) {
            dspstate base;
            sethand(base);
            std::vector<std::byte> expected(3000 * playbackframebytes);
            const blockresult want = runchain(base, pos, capture, expected, simdlevel::baseline);
            dspstate st;
            sethand(st);
            std::vector<std::byte> got(3000 * playbackframebytes);
            const blockresult have = runchain(st, pos, capture, got, level);
            EXPECT_EQ(got, expected) << "gains from " << gains[0];
            EXPECT_EQ(have.levels, want.levels) << "gains from " << gains[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(levels, handsetgains, testing::ValuesIn(alllevels),
                         [](const auto& info) { return levelname(info.param); });

// processblock() is the chain at the detected level.
TEST(chain, ProcessblockIsTheChain)
{
    const std::vector<std::byte> capture = cd4(blockframes, 7, true);
    dspstate a, b;
    std::vector<std::byte> outa(playbackblockbytes), outb(playbackblockbytes);
    const blockresult ra = processblock(a, settings[3], capture, outa);
    const blockresult rb = runchain(b, settings[3], capture, outb, detectsimd());
    EXPECT_EQ(outa, outb);
    EXPECT_EQ(ra.levels, rb.levels);
    EXPECT_EQ(ra.carrier, rb.carrier);
    EXPECT_EQ(ra.openframes, rb.openframes);
}

}  // namespace
}  // namespace zelvane
