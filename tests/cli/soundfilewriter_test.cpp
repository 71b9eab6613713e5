// The one sound-file writer as the live recorder uses it: two-channel capture
// frames, taken as they stand, in every container; nothing left behind by a
// writer that never finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "audio/files/filefailure.h"
#include "audio/files/flacencoder.h"
#include "audio/files/soundfilewriter.h"
#include "audiofiles.h"
#include "dsp/samples.h"
#include "tests/common/childprocess.h"

namespace zelvane::testing {
namespace {

// The samples are packed into bytes once and go through a fresh writer for each container, so what
// readaudio returns must match in all three.
TEST(soundfilewriter, writesTwoChannelCaptureFramesInEveryContainer)
{
    scratchdir dir;
    const auto samples = cd4samples(5000);
    const std::string bytes = packed24(samples);
    for (const char* name : {"capture.wav", "capture.flac", "capture.w64"}) {
        SCOPED_TRACE(name);
        soundfilewriter writer(dir / name, *containerfor(name), 2);
        const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
        // A frame is two channels of 3 bytes, 6 in all, so the 5000 frames arrive as 2000 and then
        // 3000: the second call has to carry on where the first ended.
        writer.write({data, 6 * 2000});
        writer.write({data + 6 * 2000, bytes.size() - 6 * 2000});
        writer.finish(false);

        const audiocontent read = readaudio(dir / name);
        EXPECT_EQ(read.info.channels, 2);
        EXPECT_EQ(read.info.samplerate, 96000);
        EXPECT_EQ(read.info.frames, 5000);
        EXPECT_TRUE(read.samples == samples);
        if (std::string(name) == "capture.wav") {
            EXPECT_EQ(read.channelmap, (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}));
        }
    }
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(soundfilewriter, aWriterThatNeverFinishesLeavesNothing)
{
    scratchdir dir;
    {
        soundfilewriter writer(dir / "capture.wav", outputcontainer::wav, 2);
        // The unfinished file exists from construction on, before any write, under a name holding
        // ".partial-".
        EXPECT_EQ(dir.leftovers().size(), 1u);
        // 600 bytes make 100 frames. The block then ends without finish, so the destructor alone
        // has to clear up before the checks below.
        writer.write(std::vector<std::byte>(600));
    }
    EXPECT_TRUE(dir.leftovers().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.wav"));
}

// An entry libFLAC would refuse (which it reports as a failed allocation) is
// refused by name, before the encoder starts; the writer itself makes every
// tag legal first, so that this is the last line of defence.
TEST(flacencoder, anIllegalTagIsRefusedByItsName)
{
    struct illegalcase {
        std::string entry;
        std::string named;
    };
    const illegalcase cases[] = {
        {"MY~TAG=x", "MY~TAG"},
        {"TITLE=Caf\xE9", "TITLE"},
        {"no equals sign", "no equals sign"},
    };
    scratchdir dir;
    for (const illegalcase& c : cases) {
        SCOPED_TRACE(c.entry);
        stagedfile file(dir / "out.flac");
        try {
            flacencoder encoder(file.fd(), file.target(), 2, 96000, {"ARTIST=fine", c.entry});
            ADD_FAILURE() << "accepted";
        } catch (const filefailure& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("cannot write the tag " + c.named), std::string::npos) << what;
            EXPECT_EQ(what.find("alloc"), std::string::npos) << what;
        }
    }
}

// The writer gives FLAC what it can hold: a forbidden name in a legal form,
// a tag too large for the comment block left out, each said in a note.
TEST(soundfilewriter, flacTagsAreMadeLegalAndEachChangeIsSaid)
{
    scratchdir dir;
    const tagset tags{{{"MY~TAG", "x"}, {"TITLE", "t"}, {"COMMENT", std::string((1 << 24) + 1, 'c')}}, {}};
    soundfilewriter writer(dir / "out.flac", outputcontainer::flac, 2, tags);
    writer.write(std::vector<std::byte>(600));
    writer.finish(false);
    ASSERT_EQ(writer.tagnotes().size(), 2u);
    EXPECT_NE(writer.tagnotes()[0].find("written as MY_TAG"), std::string::npos) << writer.tagnotes()[0];
    EXPECT_NE(writer.tagnotes()[1].find("COMMENT (16777217 bytes)"), std::string::npos) << writer.tagnotes()[1];
    EXPECT_TRUE(writer.tagsleftout().empty());
}

}  // namespace
}  // namespace zelvane::testing
