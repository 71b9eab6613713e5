// The command-line tools on bad input: a clear error, the documented exit
// status, and no output file left behind or overwritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct toolsfixture : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zelvane-testrecord-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& command)
    {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(toolsfixture, badInputFailsWithItsStatusAndLeavesNothing)
{
    const std::string record = ZELVANE_TESTRECORD_PATH;
    const std::string measure = ZELVANE_MEASURE_PATH;
    const fs::path out = dir / "out.wav";
    { std::ofstream(dir / "notsound.wav") << "not a sound file"; }

    struct failcase {
        std::string command;
        int status;
    };
    const failcase cases[] = {
        {record + " nosuchscene " + out.string(), 1},
        {record + " ident " + (dir / "out.mp3").string(), 1},
        {record + " " + (dir / "notsound.wav").string() + " " + out.string(), 1},
        {record + " ident " + out.string() + " --carrier 5", 2},
        {record + " ident", 2},
        {measure + " nosuchscene " + (dir / "notsound.wav").string(), 2},
        {measure + " ident " + (dir / "notsound.wav").string(), 1},
        {measure + " ident " + (dir / "notsound.wav").string() + " --plot " + (dir / "p.png").string(), 2},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.status);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir / "out.mp3"));
        EXPECT_FALSE(fs::exists(dir / "p.png"));
    }
    // Only the fixture's own file is there: no temporary leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(toolsfixture, anExistingOutputIsKeptWithoutForce)
{
    const fs::path out = dir / "record.wav";
    { std::ofstream(out) << "keep me"; }
    EXPECT_EQ(run(std::string(ZELVANE_TESTRECORD_PATH) + " silence " + out.string()), 1);
    EXPECT_EQ(fs::file_size(out), 7u);
}

}  // namespace
