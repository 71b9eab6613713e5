// The virtual file libsndfile writes a tagged WAV through: each header it
// writes at the start gets the tag chunks before its data chunk and its
// outer size grown by them (RIFF's own, or RF64's in ds64); the audio and
// every later write land after them; reads and the length see the file
// without them; a RIFF the chunks would take past 4 GiB becomes RF64 where
// libsndfile left room for it, and is refused in words where it did not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/files/splicedwav.h"
#include "tests/common/childprocess.h"

namespace zelvane::testing {
namespace {

std::string le(std::uint64_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

std::vector<std::byte> asbytes(const std::string& text)
{
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    return {p, p + text.size()};
}

TEST(splicedwav, theChunksGoBeforeTheAudioAndTheOuterSizeCountsThem)
{
    struct splicecase {
        const char* name;
        std::string header;    // as libsndfile writes it, "data" and its size last
        std::string expected;  // the header as written, the chunks in place
        std::string problem;
    };
    const std::string chunks = "LIST" + le(4, 4) + "INFO";
    const std::string fmt = "fmt " + le(16, 4) + std::string(16, 'f');
    const std::string riffhead = "RIFF" + le(4 + 24 + 8 + 6, 4) + "WAVE" + fmt + "data" + le(6, 4);
    const std::string rf64head = "RF64" + le(0xFFFFFFFF, 4) + "WAVEds64" + le(28, 4) + le(1000, 8) + le(6, 8) +
                                 le(1, 8) + le(0, 4) + fmt + "data" + le(0xFFFFFFFF, 4);
    const std::string fullriff = "RIFF" + le(0xFFFFFFF8, 4) + "WAVE" + fmt + "data" + le(6, 4);
    // As libsndfile writes RIFF when it may fall back from RF64: room for ds64 in a JUNK chunk.
    const std::string fact = "fact" + le(4, 4) + le(1, 4);
    const std::string nearfull = "RIFF" + le(0xFFFFFFF8, 4) + "WAVEJUNK" + le(24, 4) + std::string(24, '\0') + fmt + fact +
                                 "data" + le(6, 4);
    const splicecase cases[] = {
        {"RIFF that the tags take past 4 GiB, with room for ds64", nearfull,
         "RF64" + le(0xFFFFFFFF, 4) + "WAVEds64" + le(28, 4) + le(std::uint64_t{0xFFFFFFF8} + 12, 8) + le(6, 8) + le(1, 8) + le(0, 4) +
             fmt + "JUNK" + le(0, 4) + chunks + "data" + le(0xFFFFFFFF, 4),
         ""},
        {"RIFF", riffhead,
         "RIFF" + le(4 + 24 + 8 + 6 + 12, 4) + "WAVE" + fmt + chunks + "data" + le(6, 4), ""},
        {"RF64", rf64head,
         "RF64" + le(0xFFFFFFFF, 4) + "WAVEds64" + le(28, 4) + le(1012, 8) + le(6, 8) + le(1, 8) + le(0, 4) + fmt +
             chunks + "data" + le(0xFFFFFFFF, 4),
         ""},
        {"RIFF at its limit", fullriff, "", "its tags do not fit in a RIFF file of this size"},
    };
    for (const splicecase& c : cases) {
        SCOPED_TRACE(c.name);
        scratchdir dir;
        const int fd = ::open((dir / "out.wav").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        splicedwav file(fd, asbytes(chunks));
        SF_VIRTUAL_IO* io = file.io();
        const std::string audio = "abcdef";
        const sf_count_t wrote = io->write(c.header.data(), static_cast<sf_count_t>(c.header.size()), &file);
        EXPECT_EQ(file.problem(), c.problem);
        if (!c.problem.empty()) {
            EXPECT_EQ(wrote, 0);
            ::close(fd);
            continue;
        }
        ASSERT_EQ(wrote, static_cast<sf_count_t>(c.header.size()));
        ASSERT_EQ(io->write(audio.data(), 6, &file), 6);
        // libsndfile's view: the file without the chunks (the sizes as written).
        EXPECT_EQ(io->get_filelen(&file), static_cast<sf_count_t>(c.header.size() + 6));
        std::string back(c.header.size() + 6, '\0');
        ASSERT_EQ(io->seek(0, SEEK_SET, &file), 0);
        EXPECT_EQ(io->read(back.data(), static_cast<sf_count_t>(back.size()), &file), static_cast<sf_count_t>(back.size()));
        std::string view = c.expected;
        view.erase(view.find(chunks), chunks.size());
        EXPECT_EQ(back, view + audio);
        // The header written again at the end, as libsndfile does on closing.
        ASSERT_EQ(io->seek(0, SEEK_SET, &file), 0);
        ASSERT_EQ(io->write(c.header.data(), static_cast<sf_count_t>(c.header.size()), &file),
                  static_cast<sf_count_t>(c.header.size()));
        ::close(fd);
        EXPECT_EQ(readtext(dir / "out.wav"), c.expected + audio);
    }
}

}  // namespace
}  // namespace zelvane::testing
