// Files as real recorders and copies leave them, built here from a good
// capture: WAV/RF64/W64 whose header is wrong (recovered with a warning, or
// refused with --strict), FLAC damaged or cut with and without a total length
// in its header (refused, or decoded around the damage with --recover). Each
// case checks the exit status, the message, the frames decoded and that
// nothing is left behind. Then the batch form, and what the tool does with the
// streams and names it is given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;
using arguments = std::vector<std::string>;

constexpr std::int64_t goodframes = 30000;

std::string readbytes(const fs::path& file)
{
    return readtext(file);
}

void writebytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

std::uint32_t get32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Where the data chunk's size field is in a RIFF file.
std::size_t datasizefield(const std::string& wav)
{
    std::size_t at = 12;
    while (wav.compare(at, 4, "data") != 0) at += 8 + get32(wav, at + 4);
    return at + 4;
}

// The good capture in a container, as libsndfile writes it.
std::string goodfile(const scratchdir& dir, int format, const char* extension)
{
    const auto path = dir / fmt::format("good{}", extension);
    if (!fs::exists(path)) writeaudio(path, {.format = format}, cd4samples(goodframes));
    return readbytes(path);
}

std::string goodwav(const scratchdir& dir)
{
    return goodfile(dir, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav");
}

// A FLAC without its total length, as a streaming encoder leaves it: the 36
// bits of total samples in STREAMINFO (the first block) set to 0.
std::string unknownlength(std::string flac)
{
    flac[8 + 13] = static_cast<char>(flac[8 + 13] & 0xF0);
    for (int i = 14; i < 18; ++i) flac[8 + i] = 0;
    return flac;
}

std::string goodflac(const scratchdir& dir, bool withlength)
{
    const std::string flac = goodfile(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac");
    return withlength ? flac : unknownlength(flac);
}

// The damages done to FLAC files, past the first frame.
std::string cutinhalf(std::string flac)
{
    flac.resize(flac.size() / 2);
    return flac;
}

std::string overwritten(std::string flac)
{
    std::fill_n(flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2), 300, 'Z');
    return flac;
}

std::string bitflipped(std::string flac)
{
    flac[flac.size() / 2] = static_cast<char>(flac[flac.size() / 2] ^ 0x10);
    return flac;
}

struct damagecase {
    const char* name;
    // Writes the damaged input into the folder and gives its name.
    std::function<std::string(const scratchdir&)> make;
    std::vector<std::string> options;
    int exitstatus;
    std::vector<std::string> mentions;          // in stderr
    std::optional<std::int64_t> frames{};       // decoded, when exit 0
    bool intact = true;                         // the frames decoded are those of the good file
    std::int64_t intactframes = 0;              // only so many of them (0: all)
};

void PrintTo(const damagecase& c, std::ostream* out)
{
    *out << c.name;
}

std::string savedas(const scratchdir& dir, const std::string& name, const std::string& bytes)
{
    writebytes(dir / name, bytes);
    return name;
}

// A WAV whose RIFF size and data size are set as given (nullopt: as written).
std::function<std::string(const scratchdir&)> wavwith(std::optional<std::uint32_t> riff, std::optional<std::uint32_t> data,
                                                      std::size_t keepbytes = 0, std::string tail = {})
{
    return [=](const scratchdir& d) {
        std::string wav = goodwav(d);
        if (keepbytes) wav.resize(keepbytes);
        wav += tail;
        if (riff) put32(wav, 4, *riff);
        if (data) put32(wav, datasizefield(wav), *data);
        return savedas(d, "capture.wav", wav);
    };
}

// The good capture as AIFF, with a change made to its bytes (big-endian sizes).
void putbe32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

std::function<std::string(const scratchdir&)> aiffwith(std::function<void(std::string&, std::size_t ssnd)> change)
{
    return [=](const scratchdir& d) {
        std::string aiff = goodfile(d, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff");
        change(aiff, aiff.find("SSND"));
        return savedas(d, "capture.aiff", aiff);
    };
}

constexpr std::size_t goodaudio = goodframes * 6;

constexpr std::size_t wavheader = 44;  // libsndfile's 24-bit stereo WAV
const std::string cutlist = std::string("LIST") + std::string("\x64\0\0\0", 4) + "INFOISFT" + std::string(12, 'x');

const damagecase damagecases[] = {
    // Headers that promise more than the file holds, or nothing: all the audio is decoded.
    {"RiffSize8TooLarge", wavwith(wavheader - 8 + goodframes * 6 + 8, std::nullopt), {}, 0,
     {"capture.wav", "warning", "file's size", "30000 frames"}, goodframes},
    {"RiffSize1000TooLarge", wavwith(wavheader - 8 + goodframes * 6 + 1000, std::nullopt), {}, 0,
     {"capture.wav", "warning", "file's size"}, goodframes},
    {"TrailingListChunkCut", wavwith(wavheader - 8 + goodframes * 6 + 8 + 100, std::nullopt, 0, cutlist), {}, 0,
     {"capture.wav", "warning", "the audio is complete"}, goodframes},
    // A chunk after the audio that the file ends inside: named, the audio whole; --strict refuses.
    {"TrailingListChunkCutRiffSizeAsTheFile",
     wavwith(static_cast<std::uint32_t>(wavheader - 8 + goodframes * 6 + cutlist.size()), std::nullopt, 0, cutlist), {}, 0,
     {"capture.wav", "warning", "\"LIST\" chunk after the audio claims 100 bytes", "ends 20 bytes into it",
      "the audio is complete"}, goodframes},
    {"StrictRefusesATrailingChunkCut",
     wavwith(static_cast<std::uint32_t>(wavheader - 8 + goodframes * 6 + cutlist.size()), std::nullopt, 0, cutlist),
     {"--strict"}, 1, {"capture.wav", "truncated", "\"LIST\" chunk after the audio"}},
    {"AiffTrailingChunkCut", aiffwith([](std::string& a, std::size_t) {
         a += std::string("ANNO") + std::string("\0\0\0\x64", 4) + std::string(20, 'x');
         putbe32(a, 4, static_cast<std::uint32_t>(a.size() - 8)); }), {}, 0,
     {"capture.aiff", "warning", "\"ANNO\" chunk after the audio claims 100 bytes", "ends 20 bytes into it"},
     goodframes},
    {"StrictRefusesAnAiffTrailingChunkCut", aiffwith([](std::string& a, std::size_t) {
         a += std::string("ANNO") + std::string("\0\0\0\x64", 4) + std::string(20, 'x');
         putbe32(a, 4, static_cast<std::uint32_t>(a.size() - 8)); }), {"--strict"}, 1,
     {"capture.aiff", "truncated", "\"ANNO\" chunk after the audio"}},
    {"W64TrailingChunkCut", [](auto& d) {
         std::string w64 = goodfile(d, SF_FORMAT_W64 | SF_FORMAT_PCM_24, ".w64");
         std::string list = std::string("list") + std::string(12, '\0') + std::string(8, '\0') + std::string(20, 'x');
         list[16] = static_cast<char>(124);  // 24 + 100 bytes claimed
         w64 += list;
         for (int i = 0; i < 8; ++i) w64[16 + i] = static_cast<char>(static_cast<std::uint64_t>(w64.size()) >> (8 * i));
         return savedas(d, "capture.w64", w64); }, {}, 0,
     {"capture.w64", "warning", "\"list\" chunk after the audio claims 100 bytes", "ends 20 bytes into it"},
     goodframes},
    {"PlaceholderSizes7FFFF044", wavwith(0x7FFFF044, 0x7FFFF044 - 36), {}, 0,
     {"capture.wav", "promises 2147479584 bytes", "30000 frames"}, goodframes},
    {"PlaceholderSizesFFFFFFFF", wavwith(0xFFFFFFFF, 0xFFFFFFFF), {}, 0,
     {"capture.wav", "promises 4294967295 bytes"}, goodframes},
    {"PlaceholderSizes7FFFFFFF", wavwith(0x7FFFFFFF, 0x7FFFFFFF), {}, 0,
     {"capture.wav", "promises 2147483647 bytes"}, goodframes},
    {"DataSizeZeroWithAudioAfter", wavwith(36, 0), {}, 0,
     {"capture.wav", "audio size is 0", "180000 bytes of audio follow"}, goodframes},
    {"CutWithPartialLastFrame", wavwith(std::nullopt, std::nullopt, wavheader + 12001 * 6 + 4), {}, 0,
     {"capture.wav", "promises 180000 bytes", "12001 frames", "last 4 bytes"}, 12001},
    {"CutRf64", [](auto& d) {
         std::string rf64 = goodfile(d, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, ".rf64");
         rf64.resize(rf64.size() - 6 * 10000);
         return savedas(d, "capture.rf64", rf64); }, {}, 0,
     {"capture.rf64", "warning", "20000 frames"}, 20000},
    {"CutW64", [](auto& d) {
         std::string w64 = goodfile(d, SF_FORMAT_W64 | SF_FORMAT_PCM_24, ".w64");
         w64.resize(w64.size() - 6 * 10000);
         return savedas(d, "capture.w64", w64); }, {}, 0,
     {"capture.w64", "warning", "20000 frames"}, 20000},

    // A whole header whose audio is not whole frames: the partial frame is named.
    {"AudioNotWholeFrames", wavwith(std::nullopt, goodframes * 6 - 2), {}, 0,
     {"capture.wav", "not a whole number of 6-byte frames", "29999 whole frames", "last 4 bytes"}, goodframes - 1},
    {"FiveByteAudio", wavwith(wavheader - 8 + 6, 5, wavheader + 6), {}, 0,
     {"capture.wav", "audio of 5 bytes", "0 whole frames"}, 0},
    {"TwoFormatChunks", [](auto& d) {
         std::string wav = goodwav(d);
         wav.insert(36, wav.substr(12, 24));
         put32(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
         return savedas(d, "capture.wav", wav); }, {}, 0,
     {"capture.wav", "1 more format chunk follows the first"}, goodframes},

    // AIFF by the same rules.
    {"AiffSsndSizeSmaller", aiffwith([](std::string& a, std::size_t ssnd) { putbe32(a, ssnd + 4, 8 + 6 * 8618); }), {},
     0, {"capture.aiff", "COMM chunk gives 30000 frames", "holds 8618", "are not audio"}, 8618},
    {"AiffAbsurdOffset", aiffwith([](std::string& a, std::size_t ssnd) { putbe32(a, ssnd + 8, 0x7FFFFFF0); }), {}, 0,
     {"capture.aiff", "offset points past", "30000 frames"}, goodframes},
    {"AiffJunkAfterTheAudio", aiffwith([](std::string& a, std::size_t) { a += std::string(100, '\xFF'); }), {}, 0,
     {"capture.aiff", "100 bytes after the end of the audio are not audio"}, goodframes},
    {"AiffCut", aiffwith([](std::string& a, std::size_t) { a.resize(a.size() - 6 * 10000 - 2); }), {}, 0,
     {"capture.aiff", "warning", "19999 frames", "last 4 bytes"}, 19999},
    {"AiffNotWholeFrames",
     aiffwith([](std::string& a, std::size_t ssnd) { putbe32(a, ssnd + 4, static_cast<std::uint32_t>(8 + goodaudio - 2)); }),
     {}, 0, {"capture.aiff", "not a whole number of 6-byte frames"}, goodframes - 1},
    {"StrictRefusesAnAiffCut", aiffwith([](std::string& a, std::size_t) { a.resize(a.size() - 6 * 10000); }), {"--strict"},
     1, {"capture.aiff", "truncated"}},
    {"StrictRefusesAnAbsurdAiffOffset",
     aiffwith([](std::string& a, std::size_t ssnd) { putbe32(a, ssnd + 8, 0x7FFFFFF0); }), {"--strict"}, 1,
     {"capture.aiff", "offset points past"}},

    // The same with --strict: refused as before.
    {"StrictRefusesACut", wavwith(std::nullopt, std::nullopt, wavheader + 12001 * 6), {"--strict"}, 1,
     {"capture.wav", "truncated", "promises 180000 bytes"}},
    {"StrictRefusesDataSizeZero", wavwith(36, 0), {"--strict"}, 1, {"capture.wav", "unfinished"}},
    {"StrictRefusesAPartialFrame", wavwith(std::nullopt, goodframes * 6 - 2), {"--strict"}, 1,
     {"capture.wav", "damaged", "not a whole number"}},
    {"StrictRefusesAPlaceholder", wavwith(0xFFFFFFFF, 0xFFFFFFFF), {"--strict"}, 1, {"capture.wav", "truncated"}},

    // Damaged FLAC, with and without a total length: refused, naming the time.
    {"FlacCutWithLength", [](auto& d) { return savedas(d, "cut.flac", cutinhalf(goodflac(d, true))); }, {}, 1,
     {"cut.flac", "damaged FLAC at 0:00.", "--recover"}},
    {"FlacCutWithoutLength", [](auto& d) { return savedas(d, "cut.flac", cutinhalf(goodflac(d, false))); }, {}, 1,
     {"cut.flac", "damaged FLAC at 0:00.", "--recover"}},
    {"FlacOverwrittenWithLength", [](auto& d) { return savedas(d, "bad.flac", overwritten(goodflac(d, true))); }, {}, 1,
     {"bad.flac", "damaged FLAC at 0:00.", "lost sync"}},
    {"FlacOverwrittenWithoutLength", [](auto& d) { return savedas(d, "bad.flac", overwritten(goodflac(d, false))); },
     {}, 1, {"bad.flac", "damaged FLAC at 0:00.", "lost sync"}},
    {"FlacBadCrcWithLength", [](auto& d) { return savedas(d, "bad.flac", bitflipped(goodflac(d, true))); }, {}, 1,
     {"bad.flac", "damaged FLAC at 0:00."}},
    {"FlacBadCrcWithoutLength", [](auto& d) { return savedas(d, "bad.flac", bitflipped(goodflac(d, false))); }, {}, 1,
     {"bad.flac", "damaged FLAC at 0:00."}},

    // With --recover: what can be decoded is, each gap reported.
    {"RecoverFlacCutWithLength", [](auto& d) { return savedas(d, "cut.flac", cutinhalf(goodflac(d, true))); },
     {"--recover"}, 0, {"cut.flac", "warning", "to the end at 0:00.312", "silence put in their place"}, goodframes, true,
     10000},
    {"RecoverFlacCutWithoutLength", [](auto& d) { return savedas(d, "cut.flac", cutinhalf(goodflac(d, false))); },
     {"--recover"}, 0, {"cut.flac", "warning", "the rest of the file is lost"}, std::nullopt, true},
    {"RecoverFlacOverwritten", [](auto& d) { return savedas(d, "bad.flac", overwritten(goodflac(d, false))); },
     {"--recover"}, 0, {"bad.flac", "warning", "silence put in their place"}, goodframes, false},
    {"RecoverFlacBadCrc", [](auto& d) { return savedas(d, "bad.flac", bitflipped(goodflac(d, true))); },
     {"--recover"}, 0, {"bad.flac", "warning", "silence put in their place"}, goodframes, false},
};

class decodedamage : public ::testing::TestWithParam<damagecase> {};

TEST_P(decodedamage, DecodesWhatIsThereOrRefusesAndSaysWhich)
{
    const damagecase& c = GetParam();
    scratchdir dir;
    // The good file decoded whole: what a recovered decode must begin with.
    writeaudio(dir / "reference.wav", {}, cd4samples(goodframes));
    ASSERT_EQ(rundecode({"-q", dir / "reference.wav", dir / "reference.out.wav"}).exitstatus, 0);
    const auto reference = readaudio(dir / "reference.out.wav").samples;

    const std::string input = c.make(dir);
    auto args = c.options;
    args.insert(args.end(), {"-q", dir / input, dir / "out.wav"});
    const runresult result = rundecode(args);

    EXPECT_EQ(result.exitstatus, c.exitstatus) << result.err;
    for (const auto& text : c.mentions) EXPECT_NE(result.err.find(text), std::string::npos) << "missing '" << text << "' in: " << result.err;
    EXPECT_TRUE(dir.leftovers().empty());
    if (c.exitstatus != 0) {
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        return;
    }
    const audiocontent out = readaudio(dir / "out.wav");
    if (c.frames) {
        EXPECT_EQ(out.info.frames, *c.frames);
    } else {
        EXPECT_GT(out.info.frames, 0);
        EXPECT_LT(out.info.frames, goodframes);
    }
    if (c.intact) {
        const auto compared = c.intactframes ? static_cast<std::size_t>(c.intactframes) * 4 : out.samples.size();
        ASSERT_LE(compared, out.samples.size());
        EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.begin() + static_cast<std::ptrdiff_t>(compared),
                               reference.begin()))
            << "the frames decoded differ from the good file's";
    }
}

INSTANTIATE_TEST_SUITE_P(damagedfiles, decodedamage, ::testing::ValuesIn(damagecases),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch with a bad file among good ones, two at a time: the good ones are
// decoded exactly as single runs decode them, the bad one is named at the end,
// and the exit status says that not all went well.
TEST(decodebatch, aBadFileAmongGoodOnesIsNamedAndTheOthersAreKept)
{
    scratchdir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    for (const int n : {1, 2, 3}) writeaudio(dir / fmt::format("in/side{}.wav", n), {}, cd4samples(10000 * n));
    writebytes(dir / "in/broken.wav", std::string(5000, 'x'));

    const runresult result = rundecode({"--jobs", "2", "--sep-left", "2", dir / "in/side1.wav", dir / "in/broken.wav",
                                        dir / "in/side2.wav", dir / "in/side3.wav", "-o", dir / "out"});

    EXPECT_EQ(result.exitstatus, 1) << result.err;
    const auto summary = result.err.find("1 of 4 files failed");
    ASSERT_NE(summary, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("broken.wav", summary), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out/broken.flac"));
    for (const int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        const auto single = dir / fmt::format("single{}.flac", n);
        ASSERT_EQ(rundecode({"-q", "--sep-left", "2", dir / fmt::format("in/side{}.wav", n), single}).exitstatus, 0);
        const audiocontent batched = readaudio(dir / fmt::format("out/side{}.flac", n));
        EXPECT_EQ(batched.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        EXPECT_EQ(batched.info.frames, 10000 * n);
        EXPECT_TRUE(batched.samples == readaudio(single).samples);
    }
    EXPECT_TRUE(dir.leftovers().empty());
}

TEST(decodebatch, formatChoosesTheOutputsExtension)
{
    scratchdir dir;
    writeaudio(dir / "a.wav", {}, cd4samples(5000));
    writeaudio(dir / "b.flac", {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, cd4samples(5000));
    const runresult result = rundecode({"--format", "w64", "-q", dir / "a.wav", dir / "b.flac", "--output-dir", dir.path()});
    ASSERT_EQ(result.exitstatus, 0) << result.err;
    EXPECT_EQ(readaudio(dir / "a.w64").info.format, SF_FORMAT_W64 | SF_FORMAT_PCM_24);
    EXPECT_TRUE(readaudio(dir / "a.w64").samples == readaudio(dir / "b.w64").samples);
}

// Runs zelvane-decode through the shell, for redirections the child process
// helper does not make.
runresult shelldecode(const std::string& redirections, const std::vector<std::string>& args)
{
    std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" " + redirections, ZELVANE_DECODE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return runprogram("/bin/sh", all);
}

TEST(decodestreams, aClosedOrFullStderrDoesNotStopTheWorkButAFullStdoutResultFails)
{
    scratchdir dir;
    writeaudio(dir / "in.wav", {}, cd4samples(30000));
    // Closed stderr: the summary cannot be printed; the decode is still good.
    const runresult closed = shelldecode("2>&-", {dir / "in.wav", dir / "closed.wav"});
    EXPECT_EQ(closed.exitstatus, 0);
    EXPECT_EQ(readaudio(dir / "closed.wav").info.frames, 30000);
    const runresult full = shelldecode("2>/dev/full", {dir / "in.wav", dir / "full.wav"});
    EXPECT_EQ(full.exitstatus, 0);
    EXPECT_EQ(readaudio(dir / "full.wav").info.frames, 30000);
    // The levels are the result sent to stdout: a full stdout fails the run,
    // and takes the output with it.
    const runresult levels = shelldecode(">/dev/full", {"--levels", "-", dir / "in.wav", dir / "levels.wav"});
    EXPECT_EQ(levels.exitstatus, 1) << levels.err;
    EXPECT_NE(levels.err.find("stdout"), std::string::npos) << levels.err;
    EXPECT_FALSE(fs::exists(dir / "levels.wav"));
    EXPECT_TRUE(dir.leftovers().empty());
}

// FLAC needs a file that can be seeked in, native, in Ogg, or behind an ID3v2
// tag: from a pipe each gets a message saying so.
TEST(decodestreams, flacFromAPipeGetsItsOwnMessage)
{
    scratchdir dir;
    writeaudio(dir / "in.flac", {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, cd4samples(30000));
    writeaudio(dir / "in.wav", {}, cd4samples(30000));
    ASSERT_EQ(runprogram("/usr/bin/flac", {"-s", "-f", "--ogg", "-o", dir / "in.oga", dir / "in.wav"}).exitstatus, 0);
    writebytes(dir / "id3.flac", "ID3\4" + std::string(6, '\0') + readbytes(dir / "in.flac"));
    const std::pair<const char*, const char*> cases[] = {
        {"in.flac", "FLAC from a pipe"}, {"in.oga", "FLAC from a pipe"}, {"id3.flac", "behind an ID3v2 tag from a pipe"}};
    for (const auto& [name, says] : cases) {
        SCOPED_TRACE(name);
        const runresult result = runprogram(
            "/bin/sh", {"-c", "cat \"$1\" | \"$0\" /dev/stdin \"$2\"", ZELVANE_DECODE_PATH, dir / name, dir / "out.wav"});
        EXPECT_EQ(result.exitstatus, 1);
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
}

// A complete WAV, RF64, W64 or AIFF through a pipe decodes as the file itself does;
// so does a WAV whose writer could not come back to its sizes (as one writing
// into a pipe leaves them).
TEST(decodestreams, eachRiffFamilyContainerDecodesFromAPipeAsFromTheFile)
{
    struct pipecase {
        const char* name;
        int format;
        const char* extension;
        std::optional<std::uint32_t> placeholder;  // written into the RIFF and data sizes
    };
    const pipecase cases[] = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", std::nullopt},
        {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, ".rf64", std::nullopt},
        {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, ".w64", std::nullopt},
        {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff", std::nullopt},
        {"WAV with 0xFFFFFFFF sizes", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 0xFFFFFFFF},
        {"WAV with 0 sizes", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 0},
    };
    scratchdir dir;
    writeaudio(dir / "reference.wav", {}, cd4samples(goodframes));
    ASSERT_EQ(rundecode({"-q", dir / "reference.wav", dir / "reference.out.wav"}).exitstatus, 0);
    const auto reference = readaudio(dir / "reference.out.wav").samples;
    for (const pipecase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = goodfile(dir, c.format, c.extension);
        if (c.placeholder) {
            put32(bytes, 4, *c.placeholder);
            put32(bytes, datasizefield(bytes), *c.placeholder);
        }
        writebytes(dir / "piped.in", bytes);
        fs::remove(dir / "out.wav");
        const runresult result = runprogram("/bin/sh", {"-c", "cat \"$1\" | \"$0\" -q /dev/stdin \"$2\"",
                                                        ZELVANE_DECODE_PATH, dir / "piped.in", dir / "out.wav"});
        ASSERT_EQ(result.exitstatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(readaudio(dir / "out.wav").samples == reference);
    }
}

// A name with a newline (or another control character) in it keeps the
// message on one line: the character is written as an escape.
// A stream that ends before the audio its header gives is read as a cut file
// is: the frames that came are decoded with a warning, or with --strict
// refused.
TEST(decodestreams, aStreamCutShortIsDecodedAsACutFileIs)
{
    struct cutcase {
        std::vector<std::string> options;
        int exitstatus;
        const char* says;
    };
    const cutcase cases[] = {{{}, 0, "but only 20000 came"}, {{"--strict"}, 1, "only 20000 of the 30000 frames"}};
    scratchdir dir;
    std::string wav = goodwav(dir);
    wav.resize(wav.size() - 6 * 10000);
    writebytes(dir / "cut.wav", wav);
    for (const cutcase& c : cases) {
        SCOPED_TRACE(c.exitstatus);
        fs::remove(dir / "out.wav");
        std::vector<std::string> args{"-c", "f=$1; shift; cat \"$f\" | \"$0\" -q \"$@\"", ZELVANE_DECODE_PATH,
                                      dir / "cut.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"/dev/stdin", dir / "out.wav"});
        const runresult result = runprogram("/bin/sh", args);
        EXPECT_EQ(result.exitstatus, c.exitstatus) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        if (c.exitstatus == 0) {
            EXPECT_EQ(readaudio(dir / "out.wav").info.frames, 20000);
        } else {
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
    }
}

TEST(decodenames, aNewlineInANameIsEscapedInTheOneLineMessage)
{
    scratchdir dir;
    for (const std::string name : {"side\nA.wav", "side\tB\x01.wav"}) {
        SCOPED_TRACE(name);
        writebytes(dir / name, std::string(100, 'x'));
        const runresult result = rundecode({"-q", dir / name, dir / "out.wav"});
        EXPECT_EQ(result.exitstatus, 1);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(name == "side\nA.wav" ? "side\\nA.wav" : "side\\tB\\x01.wav"), std::string::npos)
            << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(decodenames, anOutputNameAtTheFileSystemsLimitCanBeStaged)
{
    scratchdir dir;
    writeaudio(dir / "in.wav", {}, cd4samples(1000));
    const long limit = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const std::string name = std::string(static_cast<std::size_t>(limit) - 4, 'n') + ".wav";
    const runresult result = rundecode({"-q", dir / "in.wav", dir / name});
    EXPECT_EQ(result.exitstatus, 0) << result.err;
    EXPECT_EQ(readaudio(dir / name).info.frames, 1000);
    EXPECT_TRUE(dir.leftovers().empty());
}

}  // namespace
}  // namespace zelvane::testing
