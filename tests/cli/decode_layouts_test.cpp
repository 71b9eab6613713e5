// WAV, RF64 and Wave64 are read by one set of rules: each layout below is
// built in all three containers and must decode alike (the same frames, the
// same warning or refusal, nothing left behind on failure). Then the RF64
// size fields, which only RF64 has.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

// 1000 frames of 6 bytes make the 6000 bytes of audio that the expected messages count with.
constexpr std::int64_t frames = 1000;
constexpr std::size_t framebytes = 6;  // 24-bit stereo

// The lowest `bytes` bytes of `v`, least significant first, as all three containers store numbers:
// le(96000, 4) gives 00 77 01 00. Higher bits are dropped, and `bytes` may be at most 8.
std::string le(std::uint64_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// A format chunk's payload: PCM, 2 channels, 96000 Hz, 24-bit.
std::string pcmformat(int blockalign = 6)
{
    // The byte rate is derived from the block align, so a wrong one (2 gives 192000 bytes a
    // second) contradicts only the channels and sample size, not its neighbour field.
    return le(1, 2) + le(2, 2) + le(96000, 4) + le(96000 * static_cast<std::uint64_t>(blockalign), 4) +
           le(static_cast<std::uint64_t>(blockalign), 2) + le(24, 2);
}

std::string audiobytes()
{
    return packed24(cd4samples(frames));
}

enum class container { wav, rf64, w64 };
constexpr std::array containers{container::wav, container::rf64, container::w64};

const char* extension(container c)
{
    return c == container::wav ? "wav" : c == container::rf64 ? "rf64" : "w64";
}

// A chunk before it is put into a container. `size` and `pad` let a case make the header lie or
// leave out the padding while the payload stays as it is.
struct chunk {
    std::string id;                          // four characters
    std::string payload;
    std::optional<std::uint64_t> size = {};  // as the header gives it, if not the payload's
    bool pad = true;                         // padded as the container wants
};

// The RF64 size fields, where they are not what the chunks hold.
struct rf64sizes {
    std::optional<std::uint64_t> data32;   // the data chunk's own size field (default 0xFFFFFFFF)
    std::optional<std::uint64_t> ds64data;  // default: the first data chunk's size
    // By default the first data chunk's size in ds64 divided by 6, so it follows `ds64data` when
    // only that is set.
    std::optional<std::uint64_t> ds64frames;
};

// Wave64 names each chunk by a GUID whose first four bytes spell its name.
const std::string w64chunkguid = std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
// The length is passed because these bytes include zeros, at which a constructor taking only the
// pointer would stop.
const std::string w64riffguid = std::string("\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 12);

// Lays the chunks out in order, then puts the container's header in front, since that needs the
// length of the whole body. The outer size counts the bytes really written, even where a chunk's
// own size is false.
std::string build(container kind, const std::vector<chunk>& chunks, const rf64sizes& rf = {})
{
    std::string body;
    std::optional<std::uint64_t> datasize;
    for (const chunk& c : chunks) {
        const std::uint64_t size = c.size.value_or(c.payload.size());
        if (kind == container::w64) {
            // Wave64 counts the chunk's header in its size: 16 bytes of GUID and 8 of size, so
            // 6000 bytes of audio are given as 6024.
            body += c.id + w64chunkguid + le(size + 24, 8) + c.payload;
            // Pads to a multiple of 8: a 17-byte payload gets 7 zeros. The outer remainder turns 8
            // into 0 for a payload that already fits.
            if (c.pad) body += std::string((8 - c.payload.size() % 8) % 8, '\0');
            continue;
        }
        std::uint64_t field = size;
        // Only the first data chunk has its size moved to ds64; a second one keeps its own in the
        // 32-bit field. The optional counts as set even when that size is 0.
        if (kind == container::rf64 && c.id == "data" && !datasize) {
            datasize = size;
            field = rf.data32.value_or(0xFFFFFFFF);
        }
        body += c.id + le(field, 4) + c.payload;
        // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's size.
        if (c.pad && c.payload.size() % 2) body += '\0';
    }
    if (kind == container::w64) {
        // The 40 bytes are the riff GUID, the 8-byte size and the wave GUID, as Wave64's file size
        // includes its own header.
        return "riff" + w64riffguid + le(40 + body.size(), 8) + "wave" + w64chunkguid + body;
    }
    // RIFF leaves the 8 bytes of name and size out of its count, so only the 4 of "WAVE" are added
    // to the body.
    if (kind == container::wav) return "RIFF" + le(4 + body.size(), 4) + "WAVE" + body;
    const std::uint64_t data = rf.ds64data.value_or(datasize.value_or(0));
    // The 28 bytes are three 8-byte numbers and a 4-byte table length, here 0. With its 8-byte
    // header the chunk takes the 36 added to the RIFF size.
    const std::string ds64 = "ds64" + le(28, 4) + le(4 + 36 + body.size(), 8) + le(data, 8) +
                             le(rf.ds64frames.value_or(data / framebytes), 8) + le(0, 4);
    return "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + ds64 + body;
}

struct outcome {
    int exitstatus = 0;
    std::int64_t frames = 0;            // decoded, when exit 0
    std::vector<std::string> mentions;  // in stderr; none: stderr is empty
};

// One layout, given as chunks alone, so that build can wrap it in each container. Expected
// messages must therefore hold for all three.
struct layoutcase {
    const char* name;
    std::function<std::vector<chunk>(const std::string& audio)> chunks;
    outcome plain;
    // Set only where --strict turns a warning into a refusal.
    std::optional<outcome> strict = {};  // with --strict, if not the same
};

void PrintTo(const layoutcase& c, std::ostream* out)
{
    *out << c.name;
}

// 4 + 4 + 4 + 5 bytes. The explicit length keeps the closing zero, which makes the payload odd and
// so in need of padding.
const std::string listchunk = "INFOISFT" + le(5, 4) + std::string("abcd\0", 5);  // 17 bytes: odd

const layoutcase layoutcases[] = {
    {"Plain", [](auto& a) { return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a}}; }, {0, frames, {}}},
    {"ChunkAfterTheAudio", [](auto& a) {
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a}, {"LIST", listchunk}}; }, {0, frames, {}}},
    {"FormatAfterTheAudio", [](auto& a) {
         // The decoder meets the samples before it knows their format, so it has to look past the
         // audio before decoding.
         return std::vector<chunk>{{"data", a}, {"fmt ", pcmformat()}}; }, {0, frames, {}}},
    {"OddChunkWithoutItsPad", [](auto& a) {
         // The data chunk starts right after the 17 bytes. A reader that relies on the padding
         // would look for it 1 byte too late in WAV and RF64, 7 bytes in Wave64.
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"LIST", listchunk, {}, false}, {"data", a}}; },
     {0, frames, {}}},
    {"TwoDataChunks", [](auto& a) {
         // 600 frames go in the first chunk; the other 400 are the 2400 bytes that the warning
         // reports.
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a.substr(0, 600 * framebytes)},
                                   {"data", a.substr(600 * framebytes)}}; },
     {0, 600, {"warning", "second data chunk (2400 bytes)", "only the first is decoded"}}},
    {"DataSizeSmallerThanTheFile", [](auto& a) {
         // The header promises 400 frames, 2400 bytes, so 3600 of the 6000 written lie beyond the
         // audio.
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a, 400 * framebytes}}; },
     {0, 400, {"warning", "3600 bytes after the end of the audio are not audio"}}},
    {"ZeroPaddingAfterTheAudio", [](auto& a) {
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a + std::string(4000, '\0'), frames * framebytes}}; },
     {0, frames, {"warning", "4000 bytes after the end of the audio are zero padding"}}},
    {"Id3v1TagAfterTheAudio", [](auto& a) {
         // "TAG" and 125 bytes make the 128 of an ID3v1 tag. It is passed over in silence: with no
         // mentions, stderr must be empty.
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a + "TAG" + std::string(125, 'x'), frames * framebytes}}; },
     {0, frames, {}}},
    {"DataSizeZero", [](auto& a) {
         // A size of 0 with audio behind it is read to the end of the file, but refused with
         // --strict. In RF64 the 0 goes into ds64.
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a, 0}}; },
     {0, frames, {"warning", "audio size is 0", "6000 bytes of audio follow"}},
     outcome{1, 0, {"unfinished", "audio size is 0"}}},
    {"DataSizePastTheEnd", [](auto& a) {
         return std::vector<chunk>{{"fmt ", pcmformat()}, {"data", a, 600000}}; },
     {0, frames, {"warning", "promises 600000 bytes of audio, but the file holds 6000"}},
     outcome{1, 0, {"truncated", "promises 600000 bytes"}}},
    {"BlockAlignTooSmall", [](auto& a) {
         return std::vector<chunk>{{"fmt ", pcmformat(2)}, {"data", a}}; },
     {1, 0, {"block align of 2 bytes", "2 channels of 24-bit samples take 6 bytes"}}},
    {"BlockAlignTooLarge", [](auto& a) {
         // 18 is a whole multiple of the 6 bytes a frame takes, and must be refused all the same.
         return std::vector<chunk>{{"fmt ", pcmformat(18)}, {"data", a}}; },
     {1, 0, {"block align of 18 bytes", "take 6 bytes"}}},
    {"NoDataChunk", [](auto&) { return std::vector<chunk>{{"fmt ", pcmformat()}, {"LIST", listchunk}}; },
     {1, 0, {"no data chunk"}}},
    {"NoFormatChunk", [](auto& a) { return std::vector<chunk>{{"data", a}}; }, {1, 0, {"no format chunk"}}},
};

// Decodes `input` and checks the outcome: the exit status, what stderr says,
// the frames decoded (the first of the reference's), nothing left on failure.
void expectoutcome(const scratchdir& dir, const fs::path& input, const std::vector<std::string>& options,
                   const outcome& want, const std::vector<std::int32_t>& reference)
{
    const fs::path out = dir / "out.wav";
    // The runs of a test share one folder. An earlier out.wav would make the next run refuse to
    // overwrite it, and would look like output left by a failed one.
    fs::remove(out);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-q", input, out});
    const runresult result = rundecode(args);
    EXPECT_EQ(result.exitstatus, want.exitstatus) << result.err;
    // An outcome without mentions stands for a silent run, so an unexpected warning fails the
    // test.
    if (want.mentions.empty()) {
        EXPECT_EQ(result.err, "");
    }
    for (const auto& text : want.mentions) {
        EXPECT_NE(result.err.find(text), std::string::npos) << "missing '" << text << "' in: " << result.err;
    }
    if (want.exitstatus != 0) {
        EXPECT_NE(result.err.find(input.filename().string()), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    const audiocontent decoded = readaudio(out);
    // Stopping here on a wrong count also protects the comparison below, which reads as many
    // samples from the reference as were decoded and has no end to check there.
    ASSERT_EQ(decoded.info.frames, want.frames);
    EXPECT_TRUE(std::equal(decoded.samples.begin(), decoded.samples.end(), reference.begin()))
        << "the frames decoded are not the audio's";
}

class decodelayout : public ::testing::TestWithParam<layoutcase> {};

TEST_P(decodelayout, IsReadAlikeInWavRf64AndWave64)
{
    const layoutcase& c = GetParam();
    scratchdir dir;
    const std::string audio = audiobytes();
    // The reference is the decoder's own output for an ordinary WAV file of the same signal. The
    // test thus shows that the layouts decode alike, not that the decoding itself is right.
    writeaudio(dir / "reference.wav", {}, cd4samples(frames));
    ASSERT_EQ(rundecode({"-q", dir / "reference.wav", dir / "reference.out.wav"}).exitstatus, 0);
    const auto reference = readaudio(dir / "reference.out.wav").samples;

    for (const container kind : containers) {
        SCOPED_TRACE(extension(kind));
        const fs::path input = dir / fmt::format("capture.{}", extension(kind));
        std::ofstream(input, std::ios::binary | std::ios::trunc) << build(kind, c.chunks(audio));
        expectoutcome(dir, input, {}, c.plain, reference);
        // This trace is added to the container's and lasts to the end of the loop body, so it
        // marks only failures of the second run.
        SCOPED_TRACE("--strict");
        expectoutcome(dir, input, {"--strict"}, c.strict.value_or(c.plain), reference);
    }
    EXPECT_TRUE(dir.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(layouts, decodelayout, ::testing::ValuesIn(layoutcases),
                         [](const auto& info) { return std::string(info.param.name); });

// RF64's sizes live twice: in ds64 and, when they fit, in the chunks. The
// audio's size decides; where the header contradicts itself it is said.
struct rf64case {
    const char* name;
    // Initialised in the order data32, ds64data, ds64frames; an empty pair of braces keeps the
    // default.
    rf64sizes sizes;
    outcome plain;
    std::optional<outcome> strict = {};
};

void PrintTo(const rf64case& c, std::ostream* out)
{
    *out << c.name;
}

// Where ds64 gives 3000 bytes, its frame count is set to the true 1000, as the default would have
// become 500 and contradicted the audio a second time.
const rf64case rf64cases[] = {
    {"SampleCountZero", {{}, {}, 0}, {0, frames, {}}},
    {"SampleCountDiffers", {{}, {}, 777}, {0, frames, {"warning", "ds64 chunk gives 777 frames", "reading by the size"}}},
    {"Ds64DataSizeZeroWithARealDataSize", {frames * framebytes, 0, {}},
     {0, frames, {"warning", "ds64 chunk gives the audio's size as 0 bytes, its data chunk as 6000"}}},
    {"Ds64DataSizeDiffersFromARealOne", {frames * framebytes, 3000, frames},
     {0, frames, {"warning", "as 3000 bytes, its data chunk as 6000"}}},
    {"BothDataSizesZero", {0xFFFFFFFF, 0, 0},
     {0, frames, {"warning", "audio size is 0"}}, outcome{1, 0, {"unfinished"}}},
};

class decoderf64 : public ::testing::TestWithParam<rf64case> {};

TEST_P(decoderf64, DecidesByTheAudiosSize)
{
    const rf64case& c = GetParam();
    scratchdir dir;
    writeaudio(dir / "reference.wav", {}, cd4samples(frames));
    ASSERT_EQ(rundecode({"-q", dir / "reference.wav", dir / "reference.out.wav"}).exitstatus, 0);
    const auto reference = readaudio(dir / "reference.out.wav").samples;
    const fs::path input = dir / "capture.rf64";
    // The chunks are those of the Plain layout, so only the size fields differ between the cases.
    // The file is closed at the end of the statement, before the decoder opens it.
    std::ofstream(input, std::ios::binary) << build(container::rf64, {{"fmt ", pcmformat()}, {"data", audiobytes()}},
                                                    c.sizes);
    expectoutcome(dir, input, {}, c.plain, reference);
    SCOPED_TRACE("--strict");
    // Cases without a strict outcome expect the same result and the same warnings from both runs.
    expectoutcome(dir, input, {"--strict"}, c.strict.value_or(c.plain), reference);
    EXPECT_TRUE(dir.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(rf64sizes, decoderf64, ::testing::ValuesIn(rf64cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::testing
