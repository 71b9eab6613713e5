// The chunk reader on the layouts that decide between "recover" and "as
// written": a data size of 0 is an unfinished recording only when no chunk
// follows it, sizes past the end are cut files, and a good file is left to
// libsndfile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/files/riffchunks.h"
#include "tests/common/childprocess.h"

namespace zelvane::testing {
namespace {

std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A 16-bit stereo WAV of `frames` frames, with the sizes and tail given.
std::string wav(std::uint32_t riffsize, std::uint32_t datasize, std::size_t frames, const std::string& tail = {})
{
    std::string fmt = std::string("\x01\x00\x02\x00", 4) + le32(96000) + le32(96000 * 4) + std::string("\x04\x00\x10\x00", 4);
    return "RIFF" + le32(riffsize) + "WAVEfmt " + le32(16) + fmt + "data" + le32(datasize) + std::string(frames * 4, '\x11') + tail;
}

std::optional<chunklayout> layoutof(const scratchdir& dir, const std::string& bytes)
{
    const auto path = dir / "file.wav";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto layout = readchunklayout(fd);
    ::close(fd);
    return layout;
}

TEST(riffchunks, tellsUnfinishedAndCutHeadersFromGoodOnes)
{
    scratchdir dir;
    const std::string list = "LIST" + le32(4) + "INFO";

    const auto good = layoutof(dir, wav(36 + 400, 400, 100));
    ASSERT_TRUE(good);
    EXPECT_FALSE(good->damaged());
    EXPECT_EQ(good->wholeframes(), 100u);
    EXPECT_EQ(good->dataoffset, 44u);

    const auto empty = layoutof(dir, wav(36 + 12, 0, 0, list));  // truly no audio, then a chunk
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->damaged());
    EXPECT_EQ(empty->wholeframes(), 0u);

    const auto unfinished = layoutof(dir, wav(36, 0, 100));
    ASSERT_TRUE(unfinished);
    EXPECT_TRUE(unfinished->datasizeunset);
    EXPECT_EQ(unfinished->wholeframes(), 100u);

    const auto cut = layoutof(dir, wav(36 + 400, 400, 100).substr(0, 44 + 202));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->datacut);
    EXPECT_EQ(cut->wholeframes(), 50u);
    EXPECT_EQ(cut->partialbytes(), 2u);

    const auto filecut = layoutof(dir, wav(36 + 400 + 100, 400, 100));
    ASSERT_TRUE(filecut);
    EXPECT_TRUE(filecut->filecut);
    EXPECT_FALSE(filecut->datacut);
    EXPECT_EQ(filecut->wholeframes(), 100u);

    // A RIFF recording that went on past 4 GiB (a sparse file: only the
    // header is read), its data size stuck at the largest it can give.
    layoutof(dir, wav(0xFFFFFFFF, 0xFFFFFFFF, 0));
    std::filesystem::resize_file(dir / "file.wav", 44 + 5'000'000'000ull);
    const int fd = ::open((dir / "file.wav").c_str(), O_RDONLY | O_CLOEXEC);
    const auto beyond = readchunklayout(fd);
    ::close(fd);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->datasizetoosmall);
    EXPECT_EQ(beyond->wholeframes(), 1'250'000'000u);

    EXPECT_FALSE(layoutof(dir, std::string(100, 'x')));
    const auto noformat = layoutof(dir, "RIFF" + le32(100) + "WAVEdata" + le32(4) + std::string(60, '\0'));
    ASSERT_TRUE(noformat);
    EXPECT_NE(noformat->refusal.find("no format chunk"), std::string::npos) << noformat->refusal;
}

// A pipe's head ends where its audio starts: its size gives the length, or,
// where the writer left 0 or a placeholder, the audio is all that follows.
TEST(riffchunks, aStreamsHeadGivesItsLengthOrSaysItHasNone)
{
    struct streamcase {
        const char* name;
        std::string head;
        bool lengthknown;
        std::uint64_t frames;  // when known
    };
    const std::string rf64 = "RF64" + le32(0xFFFFFFFF) + "WAVEds64" + le32(28) + std::string(8, '\0') +
                             le32(400) + le32(0) + le32(100) + le32(0) + le32(0) +
                             wav(0, 0xFFFFFFFF, 0).substr(12);
    const streamcase cases[] = {
        {"a whole WAV's head", wav(36 + 400, 400, 0), true, 100},
        {"a WAV with 0xFFFFFFFF sizes", wav(0xFFFFFFFF, 0xFFFFFFFF, 0), false, 0},
        {"a WAV with 0 sizes", wav(0, 0, 0), false, 0},
        {"an RF64 giving its size in ds64", rf64, true, 100},
    };
    for (const streamcase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* p = reinterpret_cast<const std::byte*>(c.head.data());
        bool lengthknown = !c.lengthknown;
        const auto layout = readstreamlayout({p, c.head.size()}, lengthknown);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->refusal, "");
        EXPECT_FALSE(layout->damaged());
        EXPECT_EQ(lengthknown, c.lengthknown);
        EXPECT_EQ(layout->dataoffset, c.head.size());
        if (c.lengthknown) {
            EXPECT_EQ(layout->wholeframes(), c.frames);
        }
    }
}

}  // namespace
}  // namespace zelvane::testing
