// Where zelvane-decode's output goes wrong on the way to the disk: a disk that
// fills while a file is written (also at its very end, while the encoder
// finishes and the header is written back) fails the run in every container,
// single file and batch, and leaves nothing; with room to spare the same run
// succeeds. And a batch that names one input twice decodes it once.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

// A folder on a file system of `bytes` bytes: a tmpfs mounted in a mount
// namespace of the decoder's own, when this machine lets the suite make one
// (as root); else the decoder's largest file is limited to `bytes`, which
// fails its writes the same way.
class smalldisk {
public:
    smalldisk(const scratchdir& dir, long bytes) : folder(dir / "disk"), bytes(bytes) { fs::create_directory(folder); }

    // Runs the decoder with `args`, then lists what the disk holds.
    runresult decode(const std::vector<std::string>& args, std::string& contents) const
    {
        if (!canmount()) {
            const runresult result = rundecode(args, {.filesizelimit = bytes});
            for (const auto& entry : fs::directory_iterator(folder)) contents += entry.path().filename().string() + "\n";
            return result;
        }
        // The tmpfs ends with its namespace: it is listed from inside, on fd 3
        // (the shell's stdout; the decoder's own goes nowhere).
        std::vector<std::string> all{"-m", "/bin/sh", "-c",
                                     "exec 3>&1 1>/dev/null; mount -t tmpfs -o size=\"$0\" tmpfs \"$1\" || exit 97; "
                                     "d=$1; shift; \"$@\"; s=$?; ls -A \"$d\" >&3; exit $s",
                                     std::to_string(bytes), folder.string(), ZELVANE_DECODE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        const runresult result = runprogram("/usr/bin/unshare", all);
        contents = result.out;
        return result;
    }

    const fs::path& path() const { return folder; }

    static bool canmount()
    {
        static const bool can = [] {
            scratchdir probe;
            return runprogram("/usr/bin/unshare",
                              {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", probe.path().string()})
                       .exitstatus == 0;
        }();
        return can;
    }

private:
    fs::path folder;
    long bytes;
};

struct fillcase {
    const char* name;
    const char* extension;
    bool batch;
};

void PrintTo(const fillcase& c, std::ostream* out)
{
    *out << c.name;
}

class diskfills : public ::testing::TestWithParam<fillcase> {};

// 3 s of capture: a dozen blocks, so that the disk can fill in the middle, in
// the last block, or just as the header is completed.
TEST_P(diskfills, AnywhereInTheWriteTheRunFailsAndLeavesNothing)
{
    const fillcase& c = GetParam();
    scratchdir dir;
    const auto input = dir / "side.wav";
    writeaudio(input, {}, cd4samples(288000));
    const auto reference = dir / fmt::format("reference.{}", c.extension);
    ASSERT_EQ(rundecode({"-q", input, reference}).exitstatus, 0);
    const long size = static_cast<long>(fs::file_size(reference));
    SCOPED_TRACE(smalldisk::canmount() ? "on a small tmpfs" : "with a file size limit");

    for (const long room : {size / 2, size - 64 * 1024, size - 8 * 1024, size + 256 * 1024}) {
        SCOPED_TRACE(fmt::format("{} bytes of room for a file of {}", room, size));
        smalldisk disk(dir, room);
        const auto output = disk.path() / fmt::format("side.{}", c.extension);
        const std::vector<std::string> args =
            c.batch ? std::vector<std::string>{"--format", c.extension, input, "-o", disk.path()}
                    : std::vector<std::string>{input, output};
        std::string contents;
        const runresult result = disk.decode(args, contents);
        if (room > size) {
            ASSERT_EQ(result.exitstatus, 0) << result.err;
            EXPECT_EQ(contents, "side." + std::string(c.extension) + "\n");
            continue;
        }
        EXPECT_EQ(result.exitstatus, 1) << result.err;
        EXPECT_NE(result.err.find(output.string() + ": cannot write: the disk is full"), std::string::npos) << result.err;
        if (c.batch) {
            EXPECT_NE(result.err.find("1 of 1 files failed"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.err.find("Decoded"), std::string::npos) << result.err;
        EXPECT_EQ(contents, "");
        fs::remove_all(disk.path());
    }
}

INSTANTIATE_TEST_SUITE_P(containers, diskfills,
                         ::testing::Values(fillcase{"Flac", "flac", false}, fillcase{"Wav", "wav", false},
                                           fillcase{"W64", "w64", false}, fillcase{"FlacInABatch", "flac", true},
                                           fillcase{"WavInABatch", "wav", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outputs written side by side that fill a disk fail each, as they must;
// the batch then says once that fewer at a time might fit, where it wrote
// more than one at a time.
TEST(decodebatch, outputsThatFillTheDiskTogetherAreSaidOnceWithTheJobsHint)
{
    struct jobscase {
        const char* jobs;
        bool hint;
    };
    scratchdir dir;
    fs::create_directory(dir / "in");
    for (const char* name : {"a", "b"}) writeaudio(dir / fmt::format("in/{}.wav", name), {}, cd4samples(96000));
    ASSERT_EQ(rundecode({"-q", dir / "in/a.wav", dir / "reference.flac"}).exitstatus, 0);
    const long size = static_cast<long>(fs::file_size(dir / "reference.flac"));
    for (const jobscase c : {jobscase{"2", true}, jobscase{"1", false}}) {
        SCOPED_TRACE(fmt::format("--jobs {}", c.jobs));
        smalldisk disk(dir, size / 2);
        std::string contents;
        const runresult result =
            disk.decode({"-q", "--jobs", c.jobs, dir / "in/a.wav", dir / "in/b.wav", "-o", disk.path()}, contents);
        EXPECT_EQ(result.exitstatus, 1) << result.err;
        EXPECT_NE(result.err.find("2 of 2 files failed"), std::string::npos) << result.err;
        const auto hint = result.err.find("--jobs 1 writes one at a time");
        EXPECT_EQ(hint != std::string::npos, c.hint) << result.err;
        if (hint != std::string::npos) {
            EXPECT_EQ(result.err.find("--jobs 1", hint + 1), std::string::npos) << result.err;
        }
        EXPECT_EQ(contents, "");
        fs::remove_all(disk.path());
    }
}

TEST(decodebatch, anInputGivenTwiceIsDecodedOnceAndThatIsNoFailure)
{
    scratchdir dir;
    fs::create_directory(dir / "out");
    writeaudio(dir / "a.wav", {}, cd4samples(5000));
    writeaudio(dir / "b.wav", {}, cd4samples(7000));
    fs::create_symlink(dir / "a.wav", dir / "link.wav");

    const runresult result = rundecode({dir / "a.wav", dir / "b.wav", (dir.path() / "." / "a.wav").string(),
                                        dir / "link.wav", "-o", dir / "out"});

    EXPECT_EQ(result.exitstatus, 0) << result.err;
    EXPECT_NE(result.err.find("given again"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Decoded 2 files"), std::string::npos) << result.err;
    EXPECT_EQ(readaudio(dir / "out/a.flac").info.frames, 5000);
    EXPECT_EQ(readaudio(dir / "out/b.flac").info.frames, 7000);
    EXPECT_FALSE(fs::exists(dir / "out/link.flac"));
}

}  // namespace
}  // namespace zelvane::testing
