// The capture recorder: what the worker pushes reaches the file in order, lap
// after lap of its ring; a writer that falls behind loses whole halves without
// stalling the worker; a write error stops the writing and is reported; and
// through the engine the recording holds exactly the halves that were
// processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/capturerecorder.h"
#include "audio/files/soundfilewriter.h"
#include "simengine.h"

namespace zelvane::audio {
namespace {

using namespace testing;

constexpr std::size_t halfbytes = capturerecorder::halfbytes;

// Half number n of a capture stream whose every half differs from the others.
std::vector<std::byte> streamhalf(std::size_t n)
{
    std::vector<std::byte> half(halfbytes);
    for (std::size_t i = 0; i < halfbytes; ++i)
        half[i] = static_cast<std::byte>((n * 131 + i) % 251);
    return half;
}

// Keeps what is written; a write may wait at a gate or fail.
class memorysink final : public recordsink {
public:
    struct shared {
        std::vector<std::vector<std::byte>> halves;
        std::atomic<std::size_t> count{0};  // halves written so far
        std::atomic<bool> open{true};
        int failat = -1;  // the write that throws
        bool finished = false;
    };
    explicit memorysink(shared& s) : s(s) {}
    void write(std::span<const std::byte> frames) override
    {
        s.open.wait(false);
        if (static_cast<int>(s.halves.size()) == s.failat)
            throw std::runtime_error("disk full");
        s.halves.emplace_back(frames.begin(), frames.end());
        s.count.fetch_add(1);
    }
    void finish(bool) override { s.finished = true; }

private:
    shared& s;
};

TEST(capturerecorder, awriterthatfallsbehindloseswholehalvesandneverstallsthepusher)
{
    memorysink::shared written;
    written.open = false;  // the writer is stuck in its first write
    capturerecorder recorder(std::make_unique<memorysink>(written));
    constexpr std::size_t pushes = capturerecorder::ringhalves + 4;
    for (std::size_t n = 0; n < pushes; ++n)
        EXPECT_EQ(recorder.push(streamhalf(n)), n < capturerecorder::ringhalves) << n;
    EXPECT_FALSE(recorder.push(std::vector<std::byte>(halfbytes - 6)));  // not a whole half
    EXPECT_EQ(recorder.recordedhalves(), capturerecorder::ringhalves);
    EXPECT_EQ(recorder.losthalves(), 5u);

    written.open = true;
    written.open.notify_all();
    recorder.finish(false);
    EXPECT_TRUE(written.finished);
    ASSERT_EQ(written.halves.size(), capturerecorder::ringhalves);
    for (std::size_t n = 0; n < written.halves.size(); ++n)
        EXPECT_TRUE(written.halves[n] == streamhalf(n)) << "half " << n;
}

// Batches that leave the ring nearly full, each written before the next, so
// that the halves pass the end of the ring at a different place every lap.
TEST(capturerecorder, halvespushedroundtheringmanytimesallreachthefileinorder)
{
    memorysink::shared written;
    capturerecorder recorder(std::make_unique<memorysink>(written));
    constexpr std::size_t batch = capturerecorder::ringhalves - 3, batches = 5;
    std::size_t pushed = 0;
    for (std::size_t b = 0; b < batches; ++b) {
        for (std::size_t i = 0; i < batch; ++i, ++pushed)
            EXPECT_TRUE(recorder.push(streamhalf(pushed))) << pushed;
        while (written.count.load() < pushed)
            std::this_thread::yield();
    }
    recorder.finish(false);
    EXPECT_EQ(recorder.recordedhalves(), pushed);
    EXPECT_EQ(recorder.losthalves(), 0u);
    ASSERT_EQ(written.halves.size(), pushed);
    for (std::size_t n = 0; n < pushed; ++n)
        EXPECT_TRUE(written.halves[n] == streamhalf(n)) << "half " << n;
}

TEST(capturerecorder, awriteerrorstopsthewritingandisreported)
{
    memorysink::shared written;
    written.failat = 1;
    capturerecorder recorder(std::make_unique<memorysink>(written));
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_TRUE(recorder.push(streamhalf(n)));
    while (!recorder.failure())
        std::this_thread::yield();
    EXPECT_EQ(*recorder.failure(), "disk full");
    EXPECT_THROW(recorder.finish(false), std::runtime_error);
    EXPECT_FALSE(written.finished);
    EXPECT_EQ(written.halves.size(), 1u);
}

// Through the engine: from the block after setrecorder on, every processed
// half is recorded, in order, and nothing else: not a block lost to a capture
// overflow, not Stop's last wake-up, nothing after setrecorder(nullptr).
TEST_F(enginefixture, therecordingholdsexactlytheprocessedhalves)
{
    std::vector<std::byte> input;
    for (std::size_t n = 0; n < 12; ++n) {
        const auto half = streamhalf(n);
        input.insert(input.end(), half.begin(), half.end());
    }
    sound.feedcapture(input);
    memorysink::shared written;
    capturerecorder recorder(std::make_unique<memorysink>(written));
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);
    advancehalf(1);  // block 0, not recorded
    engine.setrecorder(&recorder);
    advancehalf(2);  // block 1

    // The worker held in block 2 while the capture writes block 3's half again.
    window.holdnextblock(fakewindow::holdmode::untilreleased);
    sound.advance(halfframes);
    window.waituntilinside();
    sound.advance(2 * halfframes + halfframes / 2);
    window.release();
    window.waitforblocks(4);  // blocks 2 and 4
    sound.advance(halfframes / 2);
    window.waitforblocks(5);  // block 5
    untilwaiting(engine);
    engine.setrecorder(nullptr);
    advancehalf(6);  // block 6, not recorded
    untilwaiting(engine);
    engine.StartStop(false);
    EXPECT_EQ(engine.xruns().captureoverflows, 1u);

    recorder.finish(false);
    EXPECT_EQ(recorder.losthalves(), 0u);
    const std::vector<std::size_t> expected = {1, 2, 4, 5};
    ASSERT_EQ(written.halves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(written.halves[i] == streamhalf(expected[i])) << "recorded half " << i;
}

// The promise to the listener: zelvane-decode of the recording, with the
// settings of the run, reproduces the live output bit for bit: with the
// standard chain and positions, with the CD-4 chain as the window's switch
// gives it, and with the CD-4 chain calibrated and trimmed as zelvane-live
// takes those options.
struct recordingcase {
    const char* name;
    bool aligned;                          // the fake window's switch
    std::optional<chainsettings> given;    // or a whole set
    std::string options;                   // zelvane-decode's for the same settings ("PROFILE": the profile)
};

chainsettings calibratedrun()
{
    chainsettings s;
    s.threshold = 3;
    s.profile[0] = {.gain = 1.1, .delayseconds = -2.5e-6};
    s.profile[1] = {.gain = 0.95, .delayseconds = 1.5e-6, .shelfcount = 1, .shelves = {{{700, 820}}}};
    s.trim[0].gain = std::pow(10.0, 0.5 / 20);
    s.capture = capturecurve::riaa;
    s.declick = false;
    return s;
}

void PrintTo(const recordingcase& c, std::ostream* out)
{
    *out << c.name;
}

class recordeddecode : public enginefixture, public ::testing::WithParamInterface<recordingcase> {};

TEST_P(recordeddecode, decodingtherecordingreproducestheliveoutput)
{
    const recordingcase& c = GetParam();
    const std::vector<std::byte> mini = wavframes(std::string(ZELVANE_TEST_DATA) + "/cd4-mini.wav");
    std::vector<std::byte> input;
    for (int i = 0; i < 8; ++i)
        input.insert(input.end(), mini.begin(), mini.end());
    sound.feedcapture(input);
    window.threshold = 3;
    window.gain = 1;
    window.sepleft = 2;
    window.sepright = 1;
    window.aligned = c.aligned;
    window.given = c.given;

    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("zelvane-recorder-" + std::string(c.name));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path recording = dir / "capture.wav", decoded = dir / "decoded.wav";
    const std::filesystem::path profile = dir / "cartridge.zcal";
    std::ofstream(profile) << "zelvane-calibration 1\nleft gain 1.1 delay-us -2.5\nright gain 0.95 delay-us 1.5\n"
                              "right shelf 700 820\n";
    {
        capturerecorder recorder(recording, outputcontainer::wav);
        engine.setrecorder(&recorder);
        ASSERT_TRUE(engine.StartStop(true));
        untilwaiting(engine);
        constexpr int blocks = 8;
        for (int block = 1; block <= blocks; ++block)
            advancehalf(block);
        untilwaiting(engine);
        engine.StartStop(false);
        engine.setrecorder(nullptr);
        EXPECT_EQ(engine.xruns(), xruncounts{});
        recorder.finish(false);
        EXPECT_EQ(recorder.recordedhalves(), static_cast<std::uint64_t>(blocks));
    }

    std::string options = c.options;
    if (const auto at = options.find("PROFILE"); at != std::string::npos)
        options.replace(at, 7, profile.string());
    const std::string command = std::string(ZELVANE_DECODE) + " -q " + options + " " + recording.string() + " " +
                                decoded.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::byte> redecoded = wavframes(decoded.string());
    ASSERT_EQ(redecoded.size(), 8u * halfframes * 12);

    // The blocks that were played whole: block k from frame 24000 (k + 2)
    // minus the lead on.
    const std::vector<std::byte>& played = sound.played();
    const std::size_t first = (2 * halfframes - playbacklead) * 12, whole = 6u * halfframes * 12;
    ASSERT_GE(played.size(), first + whole);
    const auto at = played.begin() + static_cast<std::ptrdiff_t>(first);
    EXPECT_TRUE(std::equal(at, at + static_cast<std::ptrdiff_t>(whole), redecoded.begin()))
        << "the decode of the recording differs from the live output";
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    engine, recordeddecode,
    ::testing::Values(
        recordingcase{"standard", false, std::nullopt, "--standard --threshold 3 --gain 1 --sep-left 2 --sep-right 1"},
        recordingcase{"cd4", true, std::nullopt, "--threshold 3 --gain 1"},
        recordingcase{"cd4calibrated", false, calibratedrun(),
                      "--threshold 3 --calibration PROFILE --trim-left 0.5 --capture riaa --no-declick"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::audio
