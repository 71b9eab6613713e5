// The command-line tools on bad input: a clear error, the documented exit
// status, and no output file left behind or overwritten.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/childprocess.h"

namespace {

namespace fs = std::filesystem;
using zelvane::testing::runprogram;
using zelvane::testing::scratchdir;

TEST(tools, badInputFailsWithItsStatusAndLeavesNothing)
{
    const fs::path record = ZELVANE_TESTRECORD_PATH;
    const fs::path measure = ZELVANE_MEASURE_PATH;
    const scratchdir dir;
    const std::string out = dir / "out.wav";
    const std::string notsound = dir / "notsound.wav";
    { std::ofstream(notsound) << "not a sound file"; }

    struct failcase {
        fs::path program;
        std::vector<std::string> args;
        int status;
    };
    const failcase cases[] = {
        {record, {"nosuchscene", out}, 1},
        {record, {"ident", dir / "out.mp3"}, 1},
        {record, {notsound, out}, 1},
        {record, {"ident", out, "--carrier", "5"}, 2},
        {record, {"ident", out, "--carrier", "nan"}, 2},
        {record, {"ident", out, "--level", "nan"}, 2},
        {record, {"ident", out, "--level", "-inf"}, 2},
        {record, {"ident"}, 2},
        {record, {"ident", out, "--rate", "44100"}, 2},
        {record, {"ident", out, "--curve", "cd4"}, 2},
        {record, {"ident", out, "--deviation", "-1"}, 2},
        {record, {"ident", out, "--resonance", "10000"}, 2},
        {record, {"ident", out, "--crosstalk", "-5", "--crosstalk-cap", "-10"}, 2},
        {record, {"ident", out, "--carrier-crosstalk", "3"}, 2},
        {record, {"ident", out, "--noise-cnr", "nan"}, 2},
        {record, {"ident", out, "--speed", "50"}, 2},
        {record, {"ident", out, "--wow", "0.1"}, 2},
        {record, {"ident", out, "--flutter", "x@6"}, 2},
        {record, {"ident", out, "--fade", "2"}, 2},
        {record, {"ident", out, "--fade", "2,0"}, 2},
        {record, {"ident", out, "--clicks", "-1"}, 2},
        {measure, {"nosuchscene", notsound}, 2},
        {measure, {"ident", notsound}, 1},
        {measure, {"ident", notsound, "--plot", dir / "p.png"}, 2},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(c.program.filename().string() + " " + ::testing::PrintToString(c.args));
        EXPECT_EQ(runprogram(c.program, c.args).exitstatus, c.status);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir / "out.mp3"));
        EXPECT_FALSE(fs::exists(dir / "p.png"));
    }
    // Only the test's own file is there: no temporary leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A scene's record at the rate asked, as long as the scene, with its bands
// listed on stdout for a calibration tool to be pointed at; a worn record
// says how many clicks it holds.
TEST(tools, aRecordComesAtItsRateWithItsBandsListed)
{
    const scratchdir dir;
    const fs::path out = dir / "ident.flac";
    const auto made = runprogram(ZELVANE_TESTRECORD_PATH, {"ident", out, "--rate", "192000", "--resonance", "40000",
                                                          "--carrier-crosstalk", "-20", "--clicks", "5", "--seed", "3"});
    ASSERT_EQ(made.exitstatus, 0) << made.err;
    EXPECT_EQ(made.out, "FL@0.50-3.50 1000 Hz tone\nFR@4.00-7.00 1000 Hz tone\nBL@7.50-10.50 1000 Hz tone\n"
                        "BR@11.00-14.00 1000 Hz tone\n");
    EXPECT_NE(made.err.find("clicks"), std::string::npos) << made.err;
    SF_INFO info{};
    SNDFILE* sound = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    sf_close(sound);
    EXPECT_EQ(info.samplerate, 192000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 14.5 * 192000);
}

TEST(tools, anExistingOutputIsKeptWithoutForce)
{
    const scratchdir dir;
    const fs::path out = dir / "record.wav";
    { std::ofstream(out) << "keep me"; }
    EXPECT_EQ(runprogram(ZELVANE_TESTRECORD_PATH, {"silence", out}).exitstatus, 1);
    EXPECT_EQ(fs::file_size(out), 7u);
}

// A floating-point programme holds full scale at 1.0, an integer one at its
// largest integer: the same signal in both must make the same record (read as
// ints without scaling, the float file would become silence).
TEST(tools, aFloatProgrammeMakesTheSameRecordAsAnIntegerOne)
{
    const scratchdir dir;
    constexpr int frames = 9600;
    std::vector<std::int32_t> ints(4 * frames);  // 24-bit steps, exact in a float too
    for (int i = 0; i < frames; ++i)
        ints[4 * i] = static_cast<std::int32_t>(std::lround(0.25 * std::sin(2 * M_PI * 1000 * i / 96000.0) * 8388608)) * 256;
    const auto write = [&](const fs::path& file, int format) {
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 4;
        info.format = format;
        SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            std::vector<float> floats(ints.size());
            for (std::size_t i = 0; i < ints.size(); ++i) floats[i] = static_cast<float>(ints[i] / 2147483648.0);
            EXPECT_EQ(sf_writef_float(sound, floats.data(), frames), frames);
        } else {
            EXPECT_EQ(sf_writef_int(sound, ints.data(), frames), frames);
        }
        sf_close(sound);
    };
    write(dir / "int.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    write(dir / "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    for (const char* name : {"int", "float"}) {
        const auto result =
            runprogram(ZELVANE_TESTRECORD_PATH, {dir / (std::string(name) + ".wav"), dir / (std::string(name) + "-record.wav")});
        ASSERT_EQ(result.exitstatus, 0) << result.err;
    }
    const std::string fromint = zelvane::testing::readtext(dir / "int-record.wav");
    EXPECT_GT(fromint.size(), 6u * frames);
    EXPECT_TRUE(fromint == zelvane::testing::readtext(dir / "float-record.wav"));
}

// --plot names a file to write; naming the decoded record there, even with
// --force, must not replace the record with the picture.
TEST(tools, thePlotNeverReplacesTheMeasuredFile)
{
    const scratchdir dir;
    const fs::path decoded = dir / "decoded.wav";
    SF_INFO info{};
    info.samplerate = 96000;
    info.channels = 4;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(decoded.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    const std::vector<short> second(4 * 96000, 1);  // long enough for the sweep scene, and measurable
    for (int s = 0; s < 36; ++s) ASSERT_EQ(sf_writef_short(sound, second.data(), 96000), 96000);
    sf_close(sound);
    const std::string before = zelvane::testing::readtext(decoded);

    const auto result = runprogram(ZELVANE_MEASURE_PATH, {"sweep", decoded, "--plot", decoded, "--force"});
    EXPECT_EQ(result.exitstatus, 1) << result.err;
    EXPECT_NE(result.err.find("decoded.wav"), std::string::npos) << result.err;
    EXPECT_TRUE(zelvane::testing::readtext(decoded) == before);
}

// Writes the decoded form of a 36-second record that the sweep scene can
// measure: every channel at a small constant level.
void writedecoded(const fs::path& file, int format, int seconds = 36)
{
    SF_INFO info{};
    info.samplerate = 96000;
    info.channels = 4;
    info.format = format;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    const std::vector<short> second(4 * 96000, 1);
    for (int s = 0; s < seconds; ++s) ASSERT_EQ(sf_writef_short(sound, second.data(), 96000), 96000);
    sf_close(sound);
}

// A decoded record cut short is refused, whatever its container: measured, its
// missing part would read as perfect silence in the back channels.
TEST(tools, measureRefusesACutOrShortRecord)
{
    const scratchdir dir;
    writedecoded(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string flac = zelvane::testing::readtext(dir / "whole.flac");
    flac.resize(flac.size() / 2);
    std::ofstream(dir / "cut.flac", std::ios::binary) << flac;
    writedecoded(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::resize_file(dir / "whole.wav", fs::file_size(dir / "whole.wav") / 2);
    writedecoded(dir / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3);

    for (const char* name : {"cut.flac", "whole.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        const auto result = runprogram(ZELVANE_MEASURE_PATH, {"sweep", dir / name});
        EXPECT_EQ(result.exitstatus, 1) << result.err;
        EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A record at the wrong rate is named for its rate, also when its header was
// copied from a 96 kHz file and still gives that file's byte rate.
TEST(tools, measureNamesTheRateOfARecordAtAnotherRate)
{
    const scratchdir dir;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 4;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open((dir / "plain.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    const std::vector<short> second(4 * 48000, 1);
    ASSERT_EQ(sf_writef_short(sound, second.data(), 48000), 48000);
    sf_close(sound);
    std::string copied = zelvane::testing::readtext(dir / "plain.wav");
    const std::size_t byterate = copied.find("fmt ") + 8 + 8;
    for (int i = 0; i < 4; ++i) copied[byterate + i] = static_cast<char>((96000u * 8) >> (8 * i));
    std::ofstream(dir / "copied.wav", std::ios::binary) << copied;

    for (const char* name : {"plain.wav", "copied.wav"}) {
        SCOPED_TRACE(name);
        const auto result = runprogram(ZELVANE_MEASURE_PATH, {"sweep", dir / name});
        EXPECT_EQ(result.exitstatus, 1) << result.err;
        EXPECT_NE(result.err.find("runs at 48000 Hz"), std::string::npos) << result.err;
    }
}

// The plot's name is data, never script text: a quote in it is just a
// character. A full stdout loses the table, and says so.
TEST(tools, measureWritesThePlotUnderAnyNameAndFailsOnAFullStdout)
{
    const scratchdir dir;
    writedecoded(dir / "decoded.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const fs::path plot = dir / "Bob's plot.png";
    const auto drawn = runprogram(ZELVANE_MEASURE_PATH, {"sweep", dir / "decoded.wav", "--plot", plot});
    ASSERT_EQ(drawn.exitstatus, 0) << drawn.err;
    EXPECT_EQ(zelvane::testing::readtext(plot).substr(1, 3), "PNG");
    EXPECT_NE(drawn.out.find("worst separation"), std::string::npos);

    // A disk that fills while gnuplot draws (here a file size limit): no cut
    // picture is moved into place.
    const fs::path cutplot = dir / "cut.png";
    const auto cut = runprogram(ZELVANE_MEASURE_PATH, {"sweep", dir / "decoded.wav", "--plot", cutplot},
                                {.filesizelimit = 20000});
    EXPECT_EQ(cut.exitstatus, 1) << cut.err;
    EXPECT_NE(cut.err.find("cut.png"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(cutplot));

    const auto full = runprogram("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", ZELVANE_MEASURE_PATH, "sweep",
                                             dir / "decoded.wav"});
    EXPECT_EQ(full.exitstatus, 1);
    EXPECT_NE(full.err.find("stdout"), std::string::npos) << full.err;
    EXPECT_TRUE(dir.leftovers().empty());
}

}  // namespace
