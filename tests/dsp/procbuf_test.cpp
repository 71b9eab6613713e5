#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "dsp/sumalign.h"

namespace zelvane {
namespace {

std::array<std::byte, 3> bytes3(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    return {std::byte{b0}, std::byte{b1}, std::byte{b2}};
}

struct gaincase {
    std::array<std::byte, 3> sample;
    int g;
    std::int32_t s;
};

TEST(samples, PreGainOnTheExtremeSamples)
{
    const std::array<gaincase, 6> cases = {{
        {bytes3(0x00, 0x00, 0x80), 0, -32768},  // -8388608
        {bytes3(0x00, 0x00, 0x80), 1, 0},
        {bytes3(0xFF, 0xFF, 0x7F), 0, 32767},  // 8388607
        {bytes3(0xFF, 0xFF, 0x7F), 1, -1},
        {bytes3(0x45, 0x23, 0x01), 8, 0x2345},  // the low 16 bits at g = 8
        {bytes3(0x00, 0x40, 0x00), 2, 256},     // 0x4000 * 4, top 16 bits
    }};
    for (const gaincase& c : cases) EXPECT_EQ(pregain(unpack24(c.sample.data()), c.g), c.s) << "g = " << c.g;
}

TEST(samples, PackingKeepsBits8To31RoundingDown)
{
    const std::array<std::pair<std::int32_t, std::array<std::byte, 3>>, 5> cases = {{
        {0x12345678, bytes3(0x56, 0x34, 0x12)},
        {-1, bytes3(0xFF, 0xFF, 0xFF)},
        {-256, bytes3(0xFF, 0xFF, 0xFF)},
        {-257, bytes3(0xFE, 0xFF, 0xFF)},
        {INT32_MIN, bytes3(0x00, 0x00, 0x80)},
    }};
    for (const auto& [v, expected] : cases) {
        std::array<std::byte, 3> out{};
        pack24(v, out.data());
        EXPECT_EQ(out, expected) << v;
    }
}

TEST(samples, MeterContributionThresholds)
{
    const std::array<std::pair<std::int32_t, std::int32_t>, 6> cases = {{
        {191999, 0},
        {192000, 1},
        {-192000, 1},
        {INT32_MAX, 11184},
        {-INT32_MAX, 11184},
        {INT32_MIN, -11184},  // |-2^31| is -2^31 in two's complement
    }};
    for (const auto& [v, contribution] : cases) EXPECT_EQ(metercontribution(v), contribution) << v;
    // The one division is the two of the meter's definition, ((|v| / rate) *
    // 500) / 1000, at steps of the rate and either side of them, in both signs.
    for (std::int64_t q = 0; q * streamrate <= INT32_MAX; q += 97)
        for (std::int64_t d : {-1, 0, 1, streamrate - 1})
            for (std::int64_t sign : {1, -1}) {
                const std::int64_t v = sign * (q * streamrate + d);
                if (v < INT32_MIN || v > INT32_MAX) continue;
                const auto v32 = static_cast<std::int32_t>(v);
                EXPECT_EQ(metercontribution(v32), ((wrapabs(v32) / streamrate) * 500) / 1000) << v;
            }
}

// A buffer of exactly one looping ring that logs every call into a shared
// journal and can refuse a lock or hand out less than asked.
struct journalbuffer final : lockablebuffer {
    enum class lockmode { whole, fail, shortregion };

    journalbuffer(std::string name, std::size_t bytes, std::vector<std::string>& journal)
        : name(std::move(name)), ring(bytes, std::byte{0xAA}), journal(journal)
    {
    }

    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        journal.push_back(name + " lock " + std::to_string(offset) + "+" + std::to_string(bytes));
        if (mode == lockmode::fail) return -1;
        const std::uint32_t given = mode == lockmode::shortregion ? bytes - 12 : bytes;
        regions.first = std::span(ring).subspan(offset, given);
        return resultok;
    }

    result Unlock(const lockedregions&) override
    {
        journal.push_back(name + " unlock");
        return resultok;
    }

    std::string name;
    std::vector<std::byte> ring;
    std::vector<std::string>& journal;
    lockmode mode = lockmode::whole;
};

struct journalcontrols final : blockcontrols {
    explicit journalcontrols(std::vector<std::string>& journal) : journal(journal) {}
    std::int32_t lev30k() const override { return log("T", positions.threshold); }
    std::int32_t levgain() const override { return log("g", positions.gain); }
    std::int32_t levsepL() const override { return log("pL", positions.sepleft); }
    std::int32_t levsepR() const override { return log("pR", positions.sepright); }
    bool alignsum() const override { return positions.alignsum; }
    std::int32_t log(const char* what, std::int32_t v) const
    {
        journal.push_back(what);
        return v;
    }
    blockpositions positions;
    std::vector<std::string>& journal;
};

struct journalsink final : blocksink {
    explicit journalsink(std::vector<std::string>& journal) : journal(journal) {}
    void showlevels(const std::array<std::int32_t, 4>& l) override
    {
        levels = l;
        journal.push_back("levels");
    }
    void ShowCarrier(bool on) override
    {
        carrier = on;
        journal.push_back(on ? "carrier on" : "carrier off");
    }
    std::array<std::int32_t, 4> levels{-1, -1, -1, -1};
    bool carrier = false;
    std::vector<std::string>& journal;
};

struct blockrig {
    std::vector<std::string> journal;
    dspstate state;
    journalbuffer capture{"capture", 2 * captureblockbytes, journal};
    journalbuffer playback{"playback", 2 * playbackblockbytes, journal};
    journalcontrols controls{journal};
    journalsink sink{journal};

    std::optional<blockresult> run(int half) { return procbuf(half, state, capture, playback, controls, sink); }
};

TEST(procbuf, EachHalfLocksItsOwnRegionsInOrder)
{
    struct halfcase {
        int half;
        std::uint32_t capturefrom, playbackfrom;
    };
    for (const halfcase hc : {halfcase{0, 0, 0}, halfcase{1, 144000, 288000}, halfcase{7, 144000, 288000}}) {
        blockrig rig;
        std::fill(rig.capture.ring.begin(), rig.capture.ring.end(), std::byte{0});
        rig.run(hc.half);
        const std::vector<std::string> expected = {
            "T", "g", "pL", "pR",
            "capture lock " + std::to_string(hc.capturefrom) + "+144000",
            "playback lock " + std::to_string(hc.playbackfrom) + "+288000",
            "capture unlock", "playback unlock", "levels", "carrier off"};
        EXPECT_EQ(rig.journal, expected) << "half " << hc.half;
        // Silent input writes silence over every byte of its half and nothing
        // outside it.
        for (std::size_t i = 0; i < rig.playback.ring.size(); ++i) {
            const bool inside = i >= hc.playbackfrom && i < hc.playbackfrom + playbackblockbytes;
            ASSERT_EQ(rig.playback.ring[i], inside ? std::byte{0} : std::byte{0xAA}) << "byte " << i;
        }
        EXPECT_EQ(rig.sink.levels, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    }
}

TEST(procbuf, AFailedOrShortLockSkipsTheBlock)
{
    using mode = journalbuffer::lockmode;
    struct lockcase {
        mode capture, playback;
        std::vector<std::string> calls;  // after the four positions
    };
    const std::vector<lockcase> cases = {
        {mode::fail, mode::whole, {"capture lock 0+144000"}},
        {mode::shortregion, mode::whole, {"capture lock 0+144000", "capture unlock"}},
        {mode::whole, mode::fail, {"capture lock 0+144000", "playback lock 0+288000", "capture unlock"}},
        {mode::whole, mode::shortregion,
         {"capture lock 0+144000", "playback lock 0+288000", "capture unlock", "playback unlock"}},
    };
    for (const lockcase& lc : cases) {
        blockrig rig;
        rig.capture.mode = lc.capture;
        rig.playback.mode = lc.playback;
        EXPECT_FALSE(rig.run(0).has_value());
        std::vector<std::string> expected = {"T", "g", "pL", "pR"};
        expected.insert(expected.end(), lc.calls.begin(), lc.calls.end());
        EXPECT_EQ(rig.journal, expected);
        for (std::byte b : rig.playback.ring) ASSERT_EQ(b, std::byte{0xAA});
        // A skipped block leaves the filters untouched.
        EXPECT_EQ(rig.state.prevphase, (std::array<std::int32_t, 2>{0, 0}));
    }
}

// Fills one channel of a capture half with a 30 kHz carrier for frames
// [from, to); the rest of the half stays silent.
void carrierburst(std::vector<std::byte>& ring, int channel, int from, int to)
{
    std::fill(ring.begin(), ring.end(), std::byte{0});
    for (int i = from; i < to; ++i) {
        const auto v = static_cast<std::int32_t>(std::lround(2e6 * std::cos(2 * std::numbers::pi * 31000.0 * i / streamrate)));
        pack24(wrapshl(v, 8), ring.data() + 6 * i + 3 * channel);
    }
}

TEST(procbuf, CarrierFlagIsSetByAnyOpenGateOfEitherChannel)
{
    for (int channel : {0, 1}) {
        blockrig rig;
        carrierburst(rig.capture.ring, channel, 23000, 23100);
        const std::optional<blockresult> burst = rig.run(0);
        EXPECT_TRUE(rig.sink.carrier) << "carrier on channel " << channel;
        EXPECT_EQ(rig.journal.back(), "carrier on");
        // The result is what the sink was given, and it says which side's gate
        // opened and for about how long: the burst's 100 frames, give or take
        // the filters' rise and fall.
        ASSERT_TRUE(burst.has_value());
        EXPECT_TRUE(burst->carrier);
        EXPECT_EQ(burst->levels, rig.sink.levels);
        const auto c = static_cast<std::size_t>(channel);
        EXPECT_GT(burst->openframes[c], 50) << "carrier on channel " << channel;
        EXPECT_LT(burst->openframes[c], 160) << "carrier on channel " << channel;
        EXPECT_EQ(burst->openframes[1 - c], 0) << "carrier on channel " << channel;
        // The next block is silent: the gate stays shut once the filters have
        // drained from the previous block's tail, and the lamp goes out.
        std::fill(rig.capture.ring.begin(), rig.capture.ring.end(), std::byte{0});
        rig.run(1);
        const std::optional<blockresult> silent = rig.run(0);
        EXPECT_FALSE(rig.sink.carrier);
        ASSERT_TRUE(silent.has_value());
        EXPECT_EQ(silent->openframes, (std::array<std::int32_t, 2>{0, 0}));
    }
}

TEST(procbuf, WithoutSumWeightFrontAndBackCarryOppositeDifference)
{
    blockrig rig;  // all positions 0
    carrierburst(rig.capture.ring, 0, 0, blockframes);
    const std::optional<blockresult> r = rig.run(0);
    ASSERT_TRUE(rig.sink.carrier);
    // A carrier throughout keeps the gate open nearly throughout, once the
    // filters have filled; the silent side's never opens.
    ASSERT_TRUE(r.has_value());
    EXPECT_GT(r->openframes[0], blockframes - 100);
    EXPECT_EQ(r->openframes[1], 0);
    int nonzero = 0;
    for (int i = 0; i < blockframes; ++i) {
        const std::byte* frame = rig.playback.ring.data() + 12 * i;
        const std::int32_t front = unpack24(frame) >> 8, back = unpack24(frame + 6) >> 8;
        // F = 4A and B = -4A, each rounded down by the packing.
        ASSERT_TRUE(front + back == 0 || front + back == -1) << "frame " << i;
        nonzero += front != 0;
    }
    EXPECT_GT(nonzero, blockframes / 2);
}

TEST(sumaligner, DelaysByTwentyAndAHalfSamples)
{
    sumaligner a;
    for (int n = 0; n < 40; ++n) {
        const std::int32_t expected = (n == 20 || n == 21) ? 500 : 0;
        EXPECT_EQ(a.filter(n == 0 ? 1001 : 0), expected) << n;  // halves round down
    }
}

TEST(procbuf, SumAlignmentIsOffUnlessAskedForAndChangesOnlyTheSumPath)
{
    // Three states fed the same CD-4-like block: standard, aligned, and
    // aligned with no sum weight, where the sum path cannot show.
    std::vector<std::byte> capture(captureblockbytes);
    carrierburst(capture, 0, 0, blockframes);
    for (int i = 0; i < blockframes; ++i)
        pack24(wrapshl(static_cast<std::int32_t>(3e6 * std::sin(2 * std::numbers::pi * 1000.0 * i / streamrate)), 8),
               capture.data() + 6 * i + 3);
    auto decode = [&](blockpositions p) {
        dspstate state;
        std::vector<std::byte> out(playbackblockbytes);
        processblock(state, p, capture, out);
        return out;
    };
    const auto standard = decode({0, 0, 1, 1, false});
    const auto aligned = decode({0, 0, 1, 1, true});
    EXPECT_NE(standard, aligned);
    EXPECT_EQ(decode({0, 0, 0, 0, false}), decode({0, 0, 0, 0, true}));
}

}  // namespace
}  // namespace zelvane
