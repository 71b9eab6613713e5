// zelvane-measure on bad input: a clear error naming the file or value, the
// documented exit status (2 usage, 1 a file), and nothing written or
// overwritten; and the carrier meter's table over a capture the record model
// made.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/childprocess.h"
#include "testrecord/recordmaker.h"
#include "testrecord/recordmodel.h"

namespace {

namespace fs = std::filesystem;
using zelvane::testing::readtext;
using zelvane::testing::runprogram;
using zelvane::testing::scratchdir;

const fs::path measure = ZELVANE_MEASURE_PATH;

// A WAV of `channels` channels at `rate` holding `frames` frames of a quiet
// tone.
void writewav(const fs::path& path, int channels, int rate, int frames)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> samples(static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01 * std::sin(0.001 * static_cast<double>(i));
    sf_writef_double(f, samples.data(), frames);
    sf_close(f);
}

// A record as the model makes it: a carrier alone on both walls, no
// programme, at `rate`, for `seconds`.
void writecarrier(const fs::path& path, int rate, double seconds, double carrierdbfs)
{
    zelvane::recordsettings s;
    s.capturerate = rate;
    s.cut.carrierdbfs = carrierdbfs;
    const double amplitude = std::pow(10.0, carrierdbfs / 20);
    const zelvane::programme silence{static_cast<std::int64_t>(seconds * zelvane::programmerate),
                                     [amplitude](zelvane::quadsample& frame, double& carrier) {
                                         frame = {};
                                         carrier = amplitude;
                                     }};
    const std::vector<zelvane::stereosample> capture = zelvane::makerecord(s, silence);
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> samples;
    for (const auto& frame : capture) {
        samples.push_back(zelvane::recordsample(frame.left));
        samples.push_back(zelvane::recordsample(frame.right));
    }
    sf_writef_int(f, samples.data(), static_cast<sf_count_t>(capture.size()));
    sf_close(f);
}

TEST(measurecli, badInputFailsWithItsStatusNamingWhatIsWrong)
{
    const scratchdir dir;
    const fs::path quad = dir / "quad.wav", slow = dir / "slow.wav", empty = dir / "empty.wav";
    const fs::path capture = dir / "capture.wav", notsound = dir / "notsound.wav", oldplot = dir / "old.png";
    writewav(quad, 4, 96000, 9600);
    writewav(slow, 2, 48000, 4800);
    writewav(empty, 2, 96000, 0);
    writewav(capture, 2, 96000, 9600);
    { std::ofstream(notsound) << "not a sound file"; }
    { std::ofstream(oldplot) << "an older plot"; }
    const std::string capturebytes = readtext(capture);

    struct failcase {
        std::vector<std::string> args;
        int status;
        std::string said;  // a word the message must hold
    };
    const failcase cases[] = {
        {{"carrier"}, 2, "CAPTURE"},
        {{"carrier", dir / "missing.wav"}, 1, "missing.wav"},
        {{"carrier", notsound}, 1, "notsound.wav"},
        {{"carrier", quad}, 1, "4 channels"},
        {{"carrier", slow}, 1, "48000 Hz"},
        {{"carrier", empty}, 1, "no audio"},
        {{"carrier", capture, "--interval", "0"}, 2, "interval"},
        {{"carrier", capture, "--interval", "nan"}, 2, "interval"},
        {{"carrier", capture, "--plot", capture}, 1, "capture.wav"},
        {{"carrier", capture, "--plot", oldplot}, 1, "old.png"},
        {{"carrier", capture, "--no-such-option"}, 2, "no-such-option"},
        {{"carrier", capture, "--standard"}, 2, "carrier meter"},
        {{"carrier", capture, "--calibration", dir / "missing.profile"}, 2, "missing.profile"},
        {{"bands", capture, "--level", "5"}, 2, "level"},
        {{"ident", capture, "--plot", dir / "p.png"}, 2, "sweeps or noise"},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = runprogram(measure, c.args);
        EXPECT_EQ(r.exitstatus, c.status);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Nothing written, nothing overwritten, nothing left half-made.
    EXPECT_FALSE(fs::exists(dir / "p.png"));
    EXPECT_EQ(readtext(oldplot), "an older plot");
    EXPECT_EQ(readtext(capture), capturebytes);
    EXPECT_TRUE(dir.leftovers().empty());
}

// The meter over a carrier the model made at a known level: one line per
// interval, a summary per wall, both walls reading the carrier's level, and
// the plot drawn when gnuplot is there.
TEST(measurecli, carrierMeterReadsAModelledCapture)
{
    const scratchdir dir;
    for (const int rate : {96000, 192000}) {
        SCOPED_TRACE(rate);
        const fs::path capture = dir / ("carrier-" + std::to_string(rate) + ".wav");
        writecarrier(capture, rate, 2.0, -25);
        const fs::path plot = dir / ("carrier-" + std::to_string(rate) + ".png");
        const auto r = runprogram(measure, {"carrier", capture, "--interval", "0.5", "--plot", plot});
        if (r.exitstatus == 1 && r.err.find("gnuplot is not installed") != std::string::npos)
            GTEST_SKIP() << "gnuplot is not installed";
        ASSERT_EQ(r.exitstatus, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(rate) + " Hz, 2.00 s"), std::string::npos) << r.out;
        // Four intervals of 0.5 s.
        for (const char* start : {"    0.00", "    0.50", "    1.00", "    1.50"})
            EXPECT_NE(r.out.find(std::string("\n") + start + "  "), std::string::npos) << start << "\n" << r.out;
        EXPECT_EQ(r.out.find("\n    2.00  "), std::string::npos) << r.out;
        for (const char* wall : {"left  wall: carrier ", "right wall: carrier "}) {
            const std::size_t at = r.out.find(wall);
            ASSERT_NE(at, std::string::npos) << r.out;
            // The carrier's level as the chain meters it, within the meter's
            // own accuracy of what the model cut.
            const double level = std::stod(r.out.substr(at + std::string(wall).size()));
            EXPECT_NEAR(level, -25.0, 2.0) << r.out;
        }
        EXPECT_TRUE(fs::exists(plot));
        EXPECT_GT(fs::file_size(plot), 1000u);
    }
}

}  // namespace
