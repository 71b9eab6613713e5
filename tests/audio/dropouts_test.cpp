// Dropouts, drift and dead devices on simulated hardware: each kind of dropout
// is counted, the playback is put back in step after one, a device that stops
// delivering or whose stream ends is reported, and an hour of drifting clocks
// costs only counted dropouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "simengine.h"

namespace zelvane::audio {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::int64_t lead(const sim::simplatform& sound)
{
    return static_cast<std::int64_t>(sound.playbackstatus().frames)
           - static_cast<std::int64_t>(sound.capturestatus().frames);
}

struct dropoutcase {
    const char* name;
    std::function<void(enginefixture&)> scenario;  // after one block, with the worker waiting
    xruncounts expected;
};

void PrintTo(const dropoutcase& c, std::ostream* os)
{
    *os << c.name;
}

class dropouts : public enginefixture, public ::testing::WithParamInterface<dropoutcase> {};

// Every case ends with the worker waiting and the playback position back at
// its lead, whatever happened on the way.
TEST_P(dropouts, arecountedbykindandleavetheplaybackinstep)
{
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);
    advancehalf(1);
    EXPECT_EQ(lead(sound), playbacklead);
    EXPECT_EQ(engine.xruns(), xruncounts{});

    GetParam().scenario(*this);
    advancehalf(window.blocks.load() + 1);  // one more block after the trouble
    untilwaiting(engine);

    EXPECT_EQ(engine.xruns(), GetParam().expected);
    EXPECT_EQ(lead(sound), playbacklead);
    engine.StartStop(false);
    EXPECT_EQ(engine.xruns(), GetParam().expected);  // still there after Stop
    expectstopped();

    // A new start counts afresh.
    ASSERT_TRUE(engine.StartStop(true));
    EXPECT_EQ(engine.xruns(), xruncounts{});
    engine.StartStop(false);
}

INSTANTIATE_TEST_SUITE_P(
    engine, dropouts,
    ::testing::Values(
        // The drivers' own flags, once the streams run in step (what they
        // report while the streams settle belongs to the start).
        dropoutcase{"capturedriveroverflow",
                    [](enginefixture& f) {
                        f.sound.advance(halfframes);
                        f.window.waitforblocks(2);
                        f.sound.reportdriverxrun(call::capturestart);
                    },
                    {.captureoverflows = 1}},
        dropoutcase{"playbackdriverunderflow",
                    [](enginefixture& f) {
                        f.sound.advance(halfframes);
                        f.window.waitforblocks(2);
                        f.sound.reportdriverxrun(call::playbackplay);
                    },
                    {.playbackunderflows = 1, .driverunderflows = 1}},
        // The worker held in block 1 until the playback position has entered
        // that block's half: late.
        dropoutcase{"workerpastitsturn",
                    [](enginefixture& f) {
                        f.window.holdnextblock(fakewindow::holdmode::untilreleased);
                        f.sound.advance(halfframes);
                        f.window.waituntilinside();
                        f.sound.advance(halfframes / 2 + 1);
                        f.window.release();
                        f.window.waitforblocks(2);
                        f.sound.advance(halfframes / 2 - 1);
                        f.window.waitforblocks(3);
                    },
                    {.lateblocks = 1}},
        // Held until the capture has begun to write block 2's half again:
        // block 2 is lost, block 1 late, and the worker goes on with block 3.
        dropoutcase{"capturelapstheworker",
                    [](enginefixture& f) {
                        f.window.holdnextblock(fakewindow::holdmode::untilreleased);
                        f.sound.advance(halfframes);
                        f.window.waituntilinside();
                        f.sound.advance(2 * halfframes + halfframes / 2);
                        f.window.release();
                        f.window.waitforblocks(3);  // blocks 1 and 3
                        f.sound.advance(halfframes / 2);
                        f.window.waitforblocks(4);  // block 4
                    },
                    {.captureoverflows = 1, .lateblocks = 1}},
        // The playback device stalls for 100 ms (a sound server filling the
        // gap with silence) once the streams run in step: the position is put
        // back at the next block.
        dropoutcase{"playbackstalls",
                    [](enginefixture& f) {
                        f.sound.advance(halfframes);
                        f.window.waitforblocks(2);
                        f.sound.playbackstalled = true;
                        f.sound.advance(restepmargin + 1);
                        f.sound.playbackstalled = false;
                        f.sound.advance(halfframes - restepmargin - 1);
                        f.window.waitforblocks(3);
                    },
                    {.playbackunderflows = 1}},
        // Stalls within the margin are the drivers' normal chunking: nothing.
        dropoutcase{"playbackstallswithinthemargin",
                    [](enginefixture& f) {
                        f.sound.playbackstalled = true;
                        f.sound.advance(restepmargin);
                        f.sound.playbackstalled = false;
                        f.sound.advance(halfframes - restepmargin);
                        f.window.waitforblocks(2);
                        // The playback catches up by running twice as fast for
                        // a moment: back at its lead without a re-step.
                        f.sound.playbackppm = 1e6;
                        f.sound.advance(restepmargin);
                        f.sound.playbackppm = 0;
                        f.sound.advance(halfframes - restepmargin);
                        f.window.waitforblocks(3);
                    },
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server under load can take most of a second to get both streams going:
// the playback starts late and the capture comes in one burst. Until the
// first block in step the worker re-aligns without counting dropouts, and
// says how many capture blocks it skipped meanwhile; after that a dropout
// counts again.
TEST_F(enginefixture, astartthatsettlesisnotadropoutbutitsskippedblocksaresaid)
{
    // While the first block is in hand, the playback stalls and the capture
    // laps the worker in one burst.
    window.holdnextblock(fakewindow::holdmode::untilreleased);
    ASSERT_TRUE(engine.StartStop(true));
    sound.advance(halfframes);
    window.waituntilinside();
    sound.playbackstalled = true;
    sound.reportdriverxrun(call::playbackplay);
    sound.advance(2 * halfframes + halfframes / 2);
    sound.playbackstalled = false;
    window.release();
    window.waitforblocks(2);
    sound.advance(halfframes / 2);
    window.waitforblocks(3);
    untilwaiting(engine);
    EXPECT_EQ(engine.xruns(), xruncounts{});
    EXPECT_EQ(engine.settlingskips(), 1u);
    EXPECT_EQ(lead(sound), playbacklead);

    // In step from here on: the same stall is a dropout now.
    advancehalf(window.blocks.load() + 1);
    const int before = window.blocks.load();
    sound.playbackstalled = true;
    sound.advance(restepmargin + 1);
    sound.playbackstalled = false;
    sound.advance(halfframes - restepmargin - 1);
    window.waitforblocks(before + 1);
    untilwaiting(engine);
    EXPECT_EQ(engine.xruns(), xruncounts{.playbackunderflows = 1});
    EXPECT_EQ(engine.settlingskips(), 1u);
    engine.StartStop(false);
}

TEST_F(enginefixture, acapturethatmovesnoframefortwosecondsisreportedwithitsdevice)
{
    ASSERT_TRUE(engine.StartStop(true));
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_EQ(engine.fault(t0), std::nullopt);
    advancehalf(1);
    EXPECT_EQ(engine.fault(t0 + 1900ms), std::nullopt);  // progress restarts the watch
    sound.capturestalled = true;
    sound.advance(halfframes);
    EXPECT_EQ(engine.fault(t0 + 3800ms), std::nullopt);
    const auto reason = engine.fault(t0 + 3900ms);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, "capture device 'simulated capture' delivered no audio for 2 s");

    EXPECT_FALSE(engine.StartStop(false));
    EXPECT_EQ(engine.fault(t0 + 10s), std::nullopt);
    expectstopped();
}

TEST_F(enginefixture, astreamthatendsbyitselfisreportedatonce)
{
    struct endcase {
        call kind;
        streamend how;
        std::string reason;
    };
    const endcase cases[] = {
        {call::capturestart, streamend::failed,
         "capture device 'simulated capture' failed: its stream ended with an error"},
        {call::capturestart, streamend::finished,
         "capture device 'simulated capture' stopped delivering: its stream ended by itself"},
        {call::playbackplay, streamend::failed,
         "playback device 'simulated playback' failed: its stream ended with an error"},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const endcase& c : cases) {
        ASSERT_TRUE(engine.StartStop(true));
        EXPECT_EQ(engine.fault(now), std::nullopt);
        sound.endstream(c.kind, c.how);
        EXPECT_EQ(engine.fault(now), c.reason);
        engine.StartStop(false);
        expectstopped();
    }
}

// An hour of playback 100 ppm fast and 100 ppm slow against the capture, in
// accelerated time. The capture reads fail, so each block costs only the
// engine's checks and no processing. The playback position wanders 2.4 frames
// per block and is put back each time it is restepmargin away from its lead:
// every put-back is one counted playback underflow, and nothing else happens.
TEST_F(enginefixture, anhourofdriftingclockscostsonlycounteddropouts)
{
    constexpr std::uint64_t hourblocks = 3600 * 4;
    for (const double ppm : {100.0, -100.0}) {
        SCOPED_TRACE(::testing::Message() << ppm << " ppm");
        sound.clearfailures();
        sound.failat(call::capturelock);
        sound.keepplayed = false;
        sound.playbackppm = ppm;
        engine.setfollow(followmode::off);  // what the re-steps alone do
        ASSERT_TRUE(engine.StartStop(true));
        untilwaiting(engine);
        std::uint64_t firstdropout = 0;
        std::int64_t widest = 0;
        for (std::uint64_t block = 1; block <= hourblocks; ++block) {
            advanceblocks(1);
            widest = std::max(widest, std::abs(lead(sound) - playbacklead));
            if (firstdropout == 0 && engine.xruns().total() > 0)
                firstdropout = block;
        }
        const xruncounts counts = engine.xruns();
        engine.StartStop(false);
        expectstopped();

        // 9600 frames of drift at 9.6 frames per second: 1000 s.
        const double minutes = static_cast<double>(firstdropout) / 4 / 60;
        std::cout << "[ drift    ] " << ppm << " ppm: first dropout after " << minutes << " min; " << counts.total()
                  << " in the hour, each " << restepmargin << " frames played again or skipped\n";
        EXPECT_NEAR(minutes, 1000.0 / 60, 0.02);
        EXPECT_EQ(counts, (xruncounts{.playbackunderflows = 3}));
        EXPECT_LE(widest, restepmargin);
    }
}

}  // namespace
}  // namespace zelvane::audio
