// zelvane-calibrate as a user runs it: a capture file of the record model's
// bands gives a profile that reads back, and every invocation that cannot be
// measured says what is wrong, ends with status 2 and writes no profile.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/calibrationfile.h"
#include "modelrecord.h"
#include "tests/common/childprocess.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using testing::bandplan;

// Runs the built zelvane-calibrate as a child process, to be judged by its exit status, its output
// and the files it leaves. The suite models one record, writes its capture as a WAV file once, and
// shares it between the tests, so no test may alter it. band() turns the record's known starts and
// ends into the program's CH@START-END arguments. The folder is shared as well, so each profile a
// test asks for has its own name.
testing::runresult calibrate(const std::vector<std::string>& args)
{
    return testing::runprogram(ZELVANE_CALIBRATE_PATH, args);
}

// One capture for every case: FL and BR pink noise, then BL pink noise with
// no carrier, then a second of silence claimed by FR.
class calibratecli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing::scratchdir>();
        // A band's index is its place in this list, not its channel number: index 1 is channel 3
        // (BR) and index 3 is channel 1 (FR). The tests' band() calls and the "$" names below
        // depend on this order.
        record = std::make_unique<testing::modelrecord>(testing::makemodelrecord(
            testing::realpickup(everycuttingcurve()[1], 96000),
            {bandplan{0, segmentkind::noise}, bandplan{3, segmentkind::noise},
             bandplan{2, segmentkind::noise, 1.2, false}, bandplan{1, segmentkind::silence, 1.0}}));
        SF_INFO info{};
        info.samplerate = record->rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        capture = *folder / "capture.wav";
        SNDFILE* file = sf_open(capture.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<int> samples;
        // Three bytes a sample, the two channels interleaved as they are in the capture.
        for (std::size_t i = 0; i + 2 < record->capture.size(); i += 3) {
            // unpack24 leaves the sample in the upper 24 bits of the int, so a 24-bit value of 1
            // comes out as 256. That is the full-scale range sf_write_int expects, so no shift is
            // needed here.
            samples.push_back(static_cast<int>(unpack24(&record->capture[i])));
        }
        // sf_write_int counts single samples, not frames, so the expected result is the size of
        // the whole vector.
        ASSERT_EQ(sf_write_int(file, samples.data(), static_cast<sf_count_t>(samples.size())),
                  static_cast<sf_count_t>(samples.size()));
        // Closing completes the WAV header and flushes the data; it must happen before any test
        // starts the program on this file.
        sf_close(file);
    }
    static void TearDownTestSuite()
    {
        record.reset();
        folder.reset();
    }

    // The channel is taken as given and not compared with the record, so the caller must pass the
    // name that belongs to the index: "FL" with 0, "BR" with 1.
    static std::string band(const char* channel, std::size_t index)
    {
        return std::string(channel) + "@" + std::to_string(record->starts[index]) + "-" + std::to_string(record->ends[index]);
    }

    // Static because SetUpTestSuite runs before any fixture object exists; pointers, so that
    // nothing is built until then.
    static std::unique_ptr<testing::scratchdir> folder;
    static std::unique_ptr<testing::modelrecord> record;
    static fs::path capture;
};

std::unique_ptr<testing::scratchdir> calibratecli::folder;
std::unique_ptr<testing::modelrecord> calibratecli::record;
fs::path calibratecli::capture;

TEST_F(calibratecli, writesaprofilethatreadsbackandprintsthetable)
{
    const fs::path profile = *folder / "good.profile";
    const auto run = calibrate({capture.string(), "--band", band("FL", 0), "--band", band("BR", 1), "--check",
                                band("FL", 0), "-o", profile.string()});
    ASSERT_EQ(run.exitstatus, 0) << run.err;
    EXPECT_NE(run.out.find("* checked, not fitted"), std::string::npos) << run.out;
    const calibrationprofile p = readcalibrationfile(profile);
    for (int side = 0; side < 2; ++side) {
        // A side that got no fit would still equal a default correction, so both sides must have
        // been changed.
        EXPECT_NE(p.sides[side], sidecorrection{}) << side;
        EXPECT_LE(std::abs(p.sides[side].delayseconds), maxcorrectiondelay);
    }
    EXPECT_NE(run.out.find("left side: gain"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("right side: gain"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 kHz"), std::string::npos) << run.out;
    EXPECT_TRUE(folder->leftovers().empty());

    // Again without --force: refused, the profile as it was.
    std::ifstream in(profile);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    // The same bands as in the run that succeeded, so the existing profile is the only thing left
    // to refuse.
    const auto again = calibrate({capture.string(), "--band", band("FL", 0), "--band", band("BR", 1), "-o", profile.string()});
    EXPECT_EQ(again.exitstatus, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    std::ifstream after(profile);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), before);
}

struct badrun {
    const char* what;
    std::vector<std::string> bands;  // "$0".."$3": the record's bands with their own channel
    const char* message;             // a piece of stderr
    int exitstatus;
};

TEST_F(calibratecli, refusesbadinvocationsandwritesnothing)
{
    // Each case has one fault, and any other band in it is usable, so the message can be tied to
    // that fault. In "nobandforoneside", for example, FL alone covers the left side and leaves the
    // right without a band.
    const std::vector<badrun> cases{
        {"unknownchannel", {"XX@1-2", "$1"}, "no channel \"XX\"", 2},
        {"unknownchannelchecked", {"$0", "$1", "--check", "FC@1-2"}, "--check FC@1-2: no channel \"FC\"", 2},
        {"notabandatall", {"FL 1 2", "$1"}, "not CH@START-END", 2},
        {"badtime", {"FL@a-2", "$1"}, "the start \"a\" is not a time", 2},
        {"endbeforestart", {"FL@2-1", "$1"}, "ends before it starts", 2},
        {"tooshort", {"FL@1-1.2", "$1"}, "must last 0.5 s at least", 2},
        {"nobandforoneside", {"$0"}, "no band for the right side", 2},
        {"outsidethefile", {"$0", "BR@5-99"}, "after the capture's end", 2},
        {"nosignal", {"$0", "$3"}, "no signal in the right sum", 2},
        {"nocarrier", {"$2", "$1"}, "no carrier on the left wall", 2},
    };
    for (const badrun& c : cases) {
        const fs::path profile = *folder / (std::string(c.what) + ".profile");
        std::vector<std::string> args{capture.string()};
        // A copy, because a "$" name is replaced by its full argument below.
        for (std::string b : c.bands) {
            if (b == "--check") {
                args.push_back(b);
                continue;
            }
            if (b.size() == 2 && b[0] == '$') {
                const std::size_t i = static_cast<std::size_t>(b[1] - '0');
                // Undoes the order of the record's plan: indices 0, 1, 2, 3 are channels 0, 3, 2,
                // 1. "$1" thus becomes channelshort[3], BR, with the times of band 1.
                b = band(std::string(channelshort[static_cast<std::size_t>(i == 0 ? 0 : i == 1 ? 3 : i == 2 ? 2 : 1)]).c_str(), i);
            }
            // A band straight after "--check" belongs to that option and gets no "--band". The
            // list already holds the capture, so back() is valid on the first pass. {"$0", "$1",
            // "--check", "FC@1-2"} becomes two --band pairs and one --check pair.
            if (args.back() != "--check") args.push_back("--band");
            args.push_back(b);
        }
        args.insert(args.end(), {"-o", profile.string()});
        const auto run = calibrate(args);
        EXPECT_EQ(run.exitstatus, c.exitstatus) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_FALSE(fs::exists(profile)) << c.what;
    }
    EXPECT_TRUE(folder->leftovers().empty());
}

TEST_F(calibratecli, nevertakesthecapturesplace)
{
    const auto size = fs::file_size(capture);
    // --force permits replacing an older profile but not the capture. Without it the message must
    // still be the one about the capture, not the one about a file that already exists.
    for (const bool force : {false, true}) {
        std::vector<std::string> args{capture.string(), "--band", band("FL", 0), "--band", band("BR", 1), "-o",
                                      capture.string()};
        if (force) args.push_back("--force");
        const auto run = calibrate(args);
        EXPECT_EQ(run.exitstatus, 2) << run.err;
        EXPECT_NE(run.err.find("capture itself"), std::string::npos) << run.err;
    }
    EXPECT_EQ(fs::file_size(capture), size);
}

TEST_F(calibratecli, acapturethatcannotbereadisnamed)
{
    const fs::path missing = *folder / "missing.wav";
    const fs::path profile = *folder / "missing.profile";
    // Both bands are well formed, long enough and on different sides, so the missing file is the
    // only fault. It ends with status 1, apart from the 2 of a refused invocation.
    const auto run = calibrate({missing.string(), "--band", "FL@1-2", "--band", "BR@3-4", "-o", profile.string()});
    EXPECT_EQ(run.exitstatus, 1) << run.err;
    EXPECT_NE(run.err.find(missing.string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(profile));
}

}  // namespace
}  // namespace zelvane
