// Profiles as files: what is written reads back, a damaged file is named with
// its line, and a write never leaves a partial profile or replaces what it
// must not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/calibrationfile.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

// Writes profiles with writecalibrationfile, reads them back with readcalibrationfile and checks
// both the values and what is left on disk. Each test has a folder of its own, emptied before it
// and removed after it, so files() can tell whether a write left anything extra. Damaged input
// goes in as raw text through put(), past the writer. Refusals show as filefailure from writing
// and profilefailure from reading.
class calibrationfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run side by side in separate
        // processes out of each other's folders.
        folder = fs::temp_directory_path() /
                 ("zelvane-calibrationfile-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path put(const std::string& name, const std::string& text)
    {
        const fs::path p = folder / name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the caller opens the path.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Every file in the folder: a staged write that failed leaves none.
    int files() const
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
        return n;
    }

    fs::path folder;
};

// The sides differ in gain, in the sign of the delay and in shelves, so swapped sides or a lost
// sign would show.
calibrationprofile sample()
{
    calibrationprofile p;
    p.sides[0] = {1.5, -12e-6, 1, {{{800, 1600}}}};
    p.sides[1] = {-0.75, 33e-6, 0, {}};
    return p;
}

TEST_F(calibrationfile, writesandreadsback)
{
    const fs::path target = folder / "cartridge.profile";
    writecalibrationfile(target, sample(), "measured from side 1", false);
    const calibrationprofile back = readcalibrationfile(target);
    EXPECT_DOUBLE_EQ(back.sides[0].gain, 1.5);
    // The file holds the delay in microseconds and the profile in seconds, so the conversion may
    // round; 1e-15 s allows a billionth of a microsecond.
    EXPECT_NEAR(back.sides[0].delayseconds, -12e-6, 1e-15);
    EXPECT_EQ(back.sides[0].shelves[0], (correctionshelf{800, 1600}));
    EXPECT_DOUBLE_EQ(back.sides[1].gain, -0.75);
    EXPECT_EQ(files(), 1);

    // Another write of the same name only with replace.
    EXPECT_THROW(writecalibrationfile(target, calibrationprofile{}, "", false), filefailure);
    // A default profile has gain 1, as the replacing write below shows, so 1.5 here means the
    // refused write changed nothing.
    EXPECT_EQ(readcalibrationfile(target).sides[0].gain, 1.5);
    writecalibrationfile(target, calibrationprofile{}, "", true);
    EXPECT_EQ(readcalibrationfile(target).sides[0].gain, 1);
    EXPECT_EQ(files(), 1);
}

TEST_F(calibrationfile, nevertakesthecapturesplace)
{
    const fs::path capture = put("capture.wav", "RIFF");
    try {
        // Replacing is allowed here, so only the capture's path, passed last, can cause the
        // refusal.
        writecalibrationfile(capture, sample(), "", true, &capture);
        FAIL() << "wrote over the capture";
    } catch (const filefailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("input file itself"), std::string::npos) << failure.what();
    }
    std::ifstream in(capture, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF");
    EXPECT_EQ(files(), 1);
    EXPECT_THROW(writecalibrationfile(folder, sample(), "", true), filefailure);
    EXPECT_THROW(writecalibrationfile(folder / "no-such-folder" / "p.profile", sample(), "", false), filefailure);
    EXPECT_EQ(files(), 1);
}

struct badfile {
    const char* what;
    std::string text;  // the file's text; "" with folder true: the folder itself
    // 0 where the fault belongs to the whole file, as with an empty one.
    int line;
    const char* message;  // a piece of "FILE:LINE: problem"
};

TEST_F(calibrationfile, namesthefileandthelineofwhatiswrong)
{
    const std::vector<badfile> cases{
        {"badversion", "zelvane-calibration 7\n", 1, ":1: format version 7"},
        {"badline", "zelvane-calibration 1\n# fine\nleft gain 1 delay-us 999\n", 3, ":3: the delay 999 us"},
        {"empty", "", 0, ".profile: empty"},
        {"toolarge", std::string(largestprofilebytes + 10, '#'), 0, "too large"},
    };
    for (const badfile& c : cases) {
        const fs::path p = put(std::string(c.what) + ".profile", c.text);
        try {
            readcalibrationfile(p);
            ADD_FAILURE() << c.what << " was read";
        } catch (const profilefailure& failure) {
            const std::string message = failure.what();
            // Searching backwards from position 0 matches only at the very start, so the message
            // must begin with the path.
            EXPECT_EQ(message.rfind(p.string(), 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(failure.line(), c.line) << message;
            EXPECT_EQ(failure.file(), p);
        }
    }
    EXPECT_THROW(readcalibrationfile(folder / "missing.profile"), profilefailure);
    EXPECT_THROW(readcalibrationfile(folder), profilefailure);
}

}  // namespace
}  // namespace zelvane
