// The clock follower against a model of two devices: each block the lead
// moves by the drift less what the ratio makes up, the engine reads it as
// whole frames (or in driver-sized chunks) and puts it back beyond the
// margin, as the stream engine does. A day of blocks runs in well under a
// second, so every case covers 24 hours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>

#include "audio/clockfollower.h"
#include "audio/engine.h"

namespace zelvane::audio {
namespace {

constexpr double blocks_per_hour = 3600 / clockfollower::blockseconds;

struct driftcase {
    const char* name;
    std::function<double(double hours)> ppm;  // the playback clock against the capture clock
    double chunk = 1;                         // how the driver moves its position, in frames
    followmode mode = followmode::automatic;
    // After 30 s: the largest true lead error allowed (0: the ratio must stay exactly 1).
    double leadbound = clockfollower::lockedframes;
    double drifttolerance = 2;  // ppm, at the end of the day
    // Frames the driver's reported latency adds to the measured lead, by the
    // second since Start (a stream whose latency is still settling).
    std::function<double(double seconds)> latency = [](double) { return 0.0; };
};

void PrintTo(const driftcase& c, std::ostream* os) { *os << c.name; }

class clockfollowing : public ::testing::TestWithParam<driftcase> {};

TEST_P(clockfollowing, holdsthelead)
{
    const driftcase& c = GetParam();
    clockfollower follower(c.mode);
    std::mt19937 random(16);
    std::uniform_real_distribution<double> phase(0, 1);

    double lead = 0;  // the true lead error, in frames
    int resteps = 0;
    double largest = 0;
    double largestpitch = 0;  // the ratio's largest departure from the true drift
    bool alwaysexact = true;
    std::optional<double> told;  // the drift once it is sure
    double truthwhentold = 0;
    const auto total = static_cast<std::int64_t>(24 * blocks_per_hour);
    // The true drift averaged as the rate played is.
    double truthsum = 0, truthweight = 0;
    constexpr double forget = 1 - 1 / clockfollower::driftmemoryblocks;
    for (std::int64_t k = 0; k < total; ++k) {
        // The driver's chunks begin anywhere against the capture's.
        const double seen = lead + c.latency(static_cast<double>(k) * clockfollower::blockseconds);
        const double measured = c.chunk > 1 ? std::floor(seen / c.chunk + phase(random)) * c.chunk : std::round(seen);
        if (std::abs(measured) > restepmargin) {
            lead -= measured;
            follower.restepped();
            ++resteps;
        }
        const double ratio = follower.update(measured);
        alwaysexact = alwaysexact && ratio == 1.0;
        const double drift = c.ppm(static_cast<double>(k) / blocks_per_hour) * 1e-6;
        if (follower.sure() && !told) {
            told = follower.driftppm();
            truthwhentold = drift * 1e6;
        }
        if (follower.following()) {
            truthsum = forget * truthsum + drift * 1e6;
            truthweight = forget * truthweight + 1;
        }
        if (ratio != 1.0)
            largestpitch = std::max(largestpitch, std::abs(ratio - 1 - drift));
        lead += clockfollower::blockframes * (drift - (ratio - 1));
        if (k >= 120)  // 30 s
            largest = std::max(largest, std::abs(lead));
    }
    EXPECT_EQ(resteps, 0);
    if (c.leadbound == 0) {
        EXPECT_TRUE(alwaysexact);
        EXPECT_FALSE(follower.following());
    } else {
        EXPECT_LE(largest, c.leadbound);
        // The lead gathered before following is played off near the drift's
        // pitch (within maxpull and what the loop still has to learn), never
        // at several times the drift.
        EXPECT_LE(largestpitch, 1.5 * clockfollower::maxpull);
        EXPECT_TRUE(follower.following());
        // The rate played, told as the drift: the true drift's mean over
        // the same stretch.
        EXPECT_NEAR(follower.driftppm(), truthsum / truthweight, c.drifttolerance);
        // Sure of it where the drift holds still (a wandering one is
        // followed as closely, but the two estimates take it over
        // different stretches).
        if (c.ppm(0) == c.ppm(1) && c.ppm(1) == c.ppm(24)) {
            EXPECT_TRUE(follower.sure());
        }
        // The drift told once it is sure is within 2 % or 1 ppm, even where
        // the first measurement was taken while the driver's latency
        // settled.
        ASSERT_TRUE(told.has_value());
        EXPECT_NEAR(*told, truthwhentold, std::max(0.02 * std::abs(truthwhentold), 1.0));
    }
}

double constant(double ppm) { return ppm; }

// The playback driver's latency over the first seconds after Start, as a
// PulseAudio stream's was measured: the position it reports runs some 250
// frames ahead while the stream starts and comes back over 15 s. Measured
// from the end of the warm-up, that is 150 ppm of drift that is not there.
double startingstream(double seconds)
{
    return 250 * (1 - std::exp(-seconds / 0.8)) * std::exp(-seconds / 4);
}

// A crystal warming: 0 to +150 ppm over 20 minutes and back, over and over.
double wandering(double hours)
{
    const double cycle = std::fmod(hours * 60, 40);
    return 150 * (cycle < 20 ? cycle / 20 : (40 - cycle) / 20);
}

INSTANTIATE_TEST_SUITE_P(
    clocks, clockfollowing,
    ::testing::Values(
        driftcase{"plus10", [](double) { return constant(10); }},
        driftcase{"minus10", [](double) { return constant(-10); }},
        driftcase{"plus100", [](double) { return constant(100); }},
        driftcase{"minus100", [](double) { return constant(-100); }},
        driftcase{"plus500", [](double) { return constant(500); }},
        driftcase{"minus500", [](double) { return constant(-500); }},
        driftcase{"plus2000", [](double) { return constant(2000); }},
        driftcase{"minus2000", [](double) { return constant(-2000); }},
        driftcase{.name = "plus2000startingstream", .ppm = [](double) { return constant(2000); }, .latency = startingstream},
        driftcase{.name = "minus2000startingstream", .ppm = [](double) { return constant(-2000); }, .latency = startingstream},
        // A drift that changes by 7.5 ppm a minute is told as the fit over
        // the last minutes has it, tens of ppm behind.
        driftcase{.name = "wandering", .ppm = wandering, .drifttolerance = 30},
        driftcase{"step200midrun", [](double h) { return h < 12 ? 50.0 : 250.0; }},
        driftcase{"followingforced", [](double) { return constant(80); }, 1, followmode::on},
        driftcase{"sameclock", [](double) { return 0.0; }, 1, followmode::automatic, 0},
        // One clock, but the lead moves for the first seconds in step and
        // then holds: a busy server settling after Start.
        driftcase{"sameclocksettling", [](double h) { return h * 3600 < 5 ? 2500.0 : 0.0; }, 1, followmode::automatic, 0},
        driftcase{"sameclocksettlingchunky", [](double h) { return h * 3600 < 5 ? 2500.0 : 0.0; }, 3840, followmode::automatic, 0},
        driftcase{"sameclockwithoutfollowing", [](double) { return 0.0; }, 1, followmode::off, 0},
        // Drivers that move their positions in 40 ms chunks: no false start
        // on one clock, and on two the lead stays within a chunk or two.
        driftcase{"sameclockchunky", [](double) { return 0.0; }, 3840, followmode::automatic, 0},
        driftcase{"plus500chunky", [](double) { return constant(500); }, 3840, followmode::automatic, 3 * 3840.0, 25}),
    [](const ::testing::TestParamInfo<driftcase>& info) { return std::string(info.param.name); });

// Off stays off whatever the clocks do: the lead is left to the re-steps.
TEST(clockfollower, offnevermovestheratio)
{
    clockfollower follower(followmode::off);
    for (int k = 0; k < 1000; ++k)
        EXPECT_EQ(follower.update(48.0 * k), 1.0);
    EXPECT_FALSE(follower.following());
}

}  // namespace
}  // namespace zelvane::audio
