// Following the playback clock on simulated hardware: the playback clock runs
// fast, slow, wanders or jumps against the capture clock, and the engine
// keeps the lead at its set point by resampling, without a single dropout;
// on one clock it never resamples. The long runs (minutes of simulated time,
// each past the point where the old re-step would have struck) are built
// into their own program, which the sanitizer passes leave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <numbers>
#include <ostream>
#include <thread>

#include "simengine.h"

namespace zelvane::audio {
namespace {

using namespace testing;

constexpr double blocks_per_minute = 240;

struct followcase {
    const char* name;
    double minutes;
    std::function<double(double minutes)> ppm;  // the playback clock against the capture clock
    followmode mode = followmode::automatic;
    bool oneclock = false;  // both devices on one clock: nothing to follow
    bool stamping = true;   // off: the engine has the devices' frame counts alone
    double drifttolerance = 2;  // ppm, or 2 % where that is more
};

void PrintTo(const followcase& c, std::ostream* os) { *os << c.name; }

class following : public enginefixture, public ::testing::WithParamInterface<followcase> {};

TEST_P(following, holdsthelead)
{
    const followcase& c = GetParam();
    sound.keepplayed = false;
    sound.stamping = c.stamping;
    engine.setfollow(c.mode);
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);

    const auto total = static_cast<std::uint64_t>(c.minutes * blocks_per_minute);
    double largest = 0;      // the largest lead error after the first 30 s
    bool exact = true;       // the ratio exactly 1 throughout
    // The true drift averaged as the rate played is (a drift that wanders
    // is told as the mean of the last minutes).
    double truthsum = 0, truthweight = 0;
    constexpr double forget = 1 - 1 / clockfollower::driftmemoryblocks;
    for (std::uint64_t k = 0; k < total; ++k) {
        sound.playbackppm = c.ppm(static_cast<double>(k) / blocks_per_minute);
        advanceblocks(1);
        const followstate f = engine.follow();
        if (f.following) {
            truthsum = forget * truthsum + sound.playbackppm;
            truthweight = forget * truthweight + 1;
        }
        exact = exact && f.ratio == 1.0 && !f.following;
        if (k >= 120)
            largest = std::max(largest, std::abs(f.leaderror));
    }
    untilwaiting(engine);
    const followstate f = engine.follow();
    engine.StartStop(false);

    EXPECT_EQ(engine.xruns(), xruncounts{});
    if (c.oneclock) {
        EXPECT_TRUE(exact);
    } else {
        EXPECT_TRUE(f.following);
        EXPECT_TRUE(f.locked);
        EXPECT_LE(largest, clockfollower::lockedframes);
        ASSERT_GT(truthweight, 0);
        EXPECT_NEAR(f.driftppm, truthsum / truthweight,
                    std::max(c.drifttolerance, 0.02 * std::abs(truthsum / truthweight)));
    }
}

// Following from a few ppm on positions that jitter as a sound server's do:
// the playback's stamps scatter by tens of frames rms and the latency it
// reports may settle or wander. A drift of 2 ppm or more is followed within
// 3 minutes of Start, the lead then holds within 1 ms, and the drift told
// is the rate played, within 2 % or 1 ppm; on one clock the ratio stays
// exactly 1 throughout, however the latency moves.
struct engagecase {
    const char* name;
    double ppm;            // the playback clock against the capture clock
    double jitter;         // the stamps' scatter, rms frames
    double minutes;        // how long it runs
    std::function<double(double seconds)> latency = nullptr;  // reported by the playback, frames
};

void PrintTo(const engagecase& c, std::ostream* os) { *os << c.name; }

class engaging : public enginefixture, public ::testing::WithParamInterface<engagecase> {};

TEST_P(engaging, followsafewppmandnothingononeclock)
{
    const engagecase& c = GetParam();
    sound.keepplayed = false;
    sound.playbackppm = c.ppm;
    sound.stampjitterframes = c.jitter;
    sound.reportedlatency = c.latency;
    engine.setfollow(followmode::automatic);
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);

    const auto total = static_cast<std::uint64_t>(c.minutes * blocks_per_minute);
    bool exact = true;        // the ratio exactly 1 throughout
    double largest = 0;       // the true lead's largest error once locked, frames
    bool lockedonce = false;
    for (std::uint64_t k = 0; k < total; ++k) {
        advanceblocks(1);
        const followstate f = engine.follow();
        exact = exact && f.ratio == 1.0 && !f.following;
        lockedonce = lockedonce || f.locked;
        if (lockedonce) {
            // Where the playback really is (without the latency it reports),
            // less what the resampling stretched the output by.
            const auto playback = static_cast<std::int64_t>(sound.playbackstatus().frames)
                                  - sound.playbackreportedlatency() - f.stretched;
            const auto lead = playback - static_cast<std::int64_t>(sound.capturestatus().frames);
            largest = std::max(largest, std::abs(static_cast<double>(lead - playbacklead)));
        }
    }
    untilwaiting(engine);
    const followstate f = engine.follow();
    engine.StartStop(false);

    // What the README's table of these cases gives.
    std::cout << c.name << ": " << (f.following ? "following" : "not following") << ", began "
              << f.engagedseconds << " s after Start, drift told " << f.driftppm << " ppm" << (f.sure ? "" : " (about)")
              << " over " << f.playedseconds << " s, true lead within " << largest << " frames once locked\n";
    EXPECT_EQ(engine.xruns(), xruncounts{});
    if (c.ppm == 0) {
        EXPECT_TRUE(exact);
        return;
    }
    ASSERT_TRUE(f.following);
    EXPECT_LE(f.engagedseconds, 180.0);
    EXPECT_TRUE(lockedonce);
    EXPECT_LE(largest, clockfollower::lockedframes);
    EXPECT_TRUE(f.sure);
    EXPECT_NEAR(f.driftppm, c.ppm, std::max(0.02 * std::abs(c.ppm), 1.0));
}

#ifdef ZELVANE_LONG_RUNS
// A stream whose reported latency runs some 250 frames ahead while it starts
// and comes back over 15 s, as a PulseAudio stream's was measured.
double settlinglatency(double seconds)
{
    return 250 * (1 - std::exp(-seconds / 0.8)) * std::exp(-seconds / 4);
}

// A latency that wanders without a trend: two slow swings of 40 and 25
// frames.
double wanderinglatency(double seconds)
{
    return 40 * std::sin(2 * std::numbers::pi * seconds / 25) + 25 * std::sin(2 * std::numbers::pi * seconds / 97);
}

INSTANTIATE_TEST_SUITE_P(
    engine, engaging,
    ::testing::Values(engagecase{"plus2", 2, 30, 8}, engagecase{"minus2", -2, 30, 8},
                      engagecase{"plus5", 5, 60, 8}, engagecase{"minus5", -5, 60, 8},
                      engagecase{"plus10", 10, 90, 9}, engagecase{"minus10", -10, 90, 9},
                      engagecase{"plus50", 50, 90, 8}, engagecase{"minus50", -50, 90, 8},
                      engagecase{"sameclocksettling", 0, 60, 10, settlinglatency},
                      engagecase{"sameclockwandering", 0, 60, 10, wanderinglatency}),
    [](const ::testing::TestParamInfo<engagecase>& info) { return std::string(info.param.name); });

// A crystal warming: 0 to +150 ppm over 20 minutes and back.
double wandering(double minutes)
{
    const double cycle = std::fmod(minutes, 40);
    return 150 * (cycle < 20 ? cycle / 20 : (40 - cycle) / 20);
}

// Each long enough for the re-step to have struck at least once without
// following (at 100 ppm after 16.7 minutes), but at 10 ppm (after 2.8 hours),
// where the point is that following begins at all and holds. Days of blocks
// are run against the follower alone (clockfollower_test).
INSTANTIATE_TEST_SUITE_P(
    engine, following,
    ::testing::Values(followcase{"plus10", 10, [](double) { return 10.0; }},
                      followcase{"minus10", 10, [](double) { return -10.0; }},
                      followcase{"plus100", 20, [](double) { return 100.0; }},
                      followcase{"minus100", 20, [](double) { return -100.0; }},
                      followcase{"plus500", 5, [](double) { return 500.0; }},
                      followcase{"minus500", 5, [](double) { return -500.0; }},
                      followcase{"plus2000", 3, [](double) { return 2000.0; }},
                      followcase{"minus2000", 3, [](double) { return -2000.0; }},
                      // Told as the fit over the last minutes has it.
                      followcase{.name = "wandering", .minutes = 40, .ppm = wandering, .drifttolerance = 30},
                      followcase{.name = "step200", .minutes = 10, .ppm = [](double m) { return m < 5 ? 100.0 : 300.0; },
                                 .drifttolerance = 30},
                      followcase{"sameclock", 10, [](double) { return 0.0; }, followmode::automatic, true},
                      followcase{"plus500counts", 5, [](double) { return 500.0; }, followmode::automatic, false, false},
                      followcase{"sameclockcounts", 10, [](double) { return 0.0; }, followmode::automatic, true,
                                 false}),
    [](const ::testing::TestParamInfo<followcase>& info) { return std::string(info.param.name); });
#else
// A stall while following: beyond the margin it is put right at once and
// counted, once; within it, the loop plays it off. Either way the drift
// learned holds and the loop locks again without a dropout more.
struct stallcase {
    const char* name;
    std::uint64_t frames;    // how long the playback device stalls
    std::uint64_t dropouts;  // counted for it
};

void PrintTo(const stallcase& c, std::ostream* os) { *os << c.name; }

class stallwhilefollowing : public enginefixture, public ::testing::WithParamInterface<stallcase> {};

TEST_P(stallwhilefollowing, locksagainonthesamedrift)
{
    const stallcase& c = GetParam();
    sound.keepplayed = false;
    sound.playbackppm = 500;
    engine.setfollow(followmode::automatic);
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);
    advanceblocks(static_cast<std::uint64_t>(blocks_per_minute));
    ASSERT_TRUE(engine.follow().locked);

    const std::uint64_t before = engine.blocks();
    sound.playbackstalled = true;
    sound.advance(c.frames);
    sound.playbackstalled = false;
    sound.advance(halfframes - c.frames % halfframes);
    while (engine.blocks() == before)
        std::this_thread::yield();

    double largestdrift = 0;  // how far the drift followed strays from the true one
    double largest = 0;       // the lead error over the last half minute
    for (std::uint64_t k = 0; k < 2 * static_cast<std::uint64_t>(blocks_per_minute); ++k) {
        advanceblocks(1);
        const followstate f = engine.follow();
        largestdrift = std::max(largestdrift, std::abs(f.driftppm - 500));
        if (k >= 3 * blocks_per_minute / 2)
            largest = std::max(largest, std::abs(f.leaderror));
    }
    untilwaiting(engine);
    const followstate f = engine.follow();
    engine.StartStop(false);

    EXPECT_EQ(engine.xruns(), xruncounts{.playbackunderflows = c.dropouts});
    EXPECT_TRUE(f.locked);
    EXPECT_LE(largest, clockfollower::lockedframes);
    EXPECT_LE(largestdrift, 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    engine, stallwhilefollowing,
    ::testing::Values(stallcase{"beyondthemargin", restepmargin + halfframes / 10, 1},
                      stallcase{"withinthemargin", restepmargin / 2, 0}),
    [](const ::testing::TestParamInfo<stallcase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    engine, following,
    ::testing::Values(followcase{"minus2000", 1.5, [](double) { return -2000.0; }},
                      followcase{"sameclock", 0.5, [](double) { return 0.0; }, followmode::automatic, true}),
    [](const ::testing::TestParamInfo<followcase>& info) { return std::string(info.param.name); });
// Minutes each: the optimised pass only.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(engaging);
#endif

}  // namespace
}  // namespace zelvane::audio
