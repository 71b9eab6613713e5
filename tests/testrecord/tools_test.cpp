// The command-line tools on bad input: a clear error, the documented exit
// status, and no output file left behind or overwritten.
#include <gtest/gtest.h>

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
        {record, {"ident"}, 2},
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

TEST(tools, anExistingOutputIsKeptWithoutForce)
{
    const scratchdir dir;
    const fs::path out = dir / "record.wav";
    { std::ofstream(out) << "keep me"; }
    EXPECT_EQ(runprogram(ZELVANE_TESTRECORD_PATH, {"silence", out}).exitstatus, 1);
    EXPECT_EQ(fs::file_size(out), 7u);
}

}  // namespace
