// FLAC as archives hold it: frames lost whole from the middle or the end, a
// checksum that does not match, a damaged block size in the stream
// information, tags and padding after the audio, Ogg FLAC. Each file is
// encoded here frame by frame (4096 samples a frame), so the damage lands on
// known frames; each case checks the exit status, what stderr says (and how
// many warnings), the frames decoded and how many of them are the good file's.
#include <gtest/gtest.h>

#include <FLAC/stream_encoder.h>
#include <fmt/core.h>

#include <algorithm>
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

constexpr std::int64_t goodframes = 30000;
constexpr unsigned blocksize = 4096;  // frames 0..6 whole, frame 7 holds the last 1328

struct encodedflac {
    std::string bytes;
    std::vector<std::size_t> frameends;  // where each frame ends in `bytes`
    std::size_t firstframe = 0;
    std::size_t position = 0;            // the encoder's, while it writes
    std::size_t framestart(std::size_t n) const { return n == 0 ? firstframe : frameends[n - 1]; }
};

// The CD-4 test signal of `frames` frames as FLAC (Ogg FLAC if `ogg`),
// 24-bit stereo at 96000 Hz, with its length and MD5 in the header.
encodedflac encode(std::int64_t frames = goodframes, bool ogg = false)
{
    encodedflac out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 24);
    FLAC__stream_encoder_set_sample_rate(encoder, 96000);
    FLAC__stream_encoder_set_blocksize(encoder, blocksize);
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                          uint32_t, void* self) {
        auto& o = *static_cast<encodedflac*>(self);
        if (samples > 0 && o.frameends.empty()) o.firstframe = o.position;
        o.bytes.resize(std::max(o.bytes.size(), o.position + bytes));
        std::copy_n(reinterpret_cast<const char*>(buffer), bytes, o.bytes.begin() + static_cast<std::ptrdiff_t>(o.position));
        o.position += bytes;
        if (samples > 0) o.frameends.push_back(o.position);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // Seeking back lets the encoder put the length and the MD5 in the header.
    const auto seek = [](const FLAC__StreamEncoder*, FLAC__uint64 to, void* self) {
        static_cast<encodedflac*>(self)->position = to;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    };
    const auto tell = [](const FLAC__StreamEncoder*, FLAC__uint64* at, void* self) {
        *at = static_cast<encodedflac*>(self)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    };
    // (Ogg would need to read its pages back for that: its length is given
    // up front instead, and its MD5 left unset.)
    FLAC__stream_encoder_set_total_samples_estimate(encoder, static_cast<FLAC__uint64>(frames));
    const auto status = ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, nullptr, write, nullptr, nullptr, nullptr, &out)
                            : FLAC__stream_encoder_init_stream(encoder, write, seek, tell, nullptr, &out);
    EXPECT_EQ(status, FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> samples;
    for (const std::int32_t v : cd4samples(frames)) samples.push_back(v / 256);
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<uint32_t>(frames)));
    EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
    FLAC__stream_encoder_delete(encoder);
    return out;
}

encodedflac goodflac(std::int64_t frames = goodframes)
{
    return encode(frames);
}

std::string withoutframes(const encodedflac& flac, std::size_t first, std::size_t last)
{
    return flac.bytes.substr(0, flac.framestart(first)) + flac.bytes.substr(flac.frameends[last]);
}

std::string withblocksizes(std::string flac, unsigned least, unsigned greatest)
{
    for (const auto& [at, v] : {std::pair{8, least}, std::pair{10, greatest}}) {
        flac[at] = static_cast<char>(v >> 8);
        flac[at + 1] = static_cast<char>(v);
    }
    return flac;
}

std::string withoutlength(std::string flac)
{
    flac[8 + 13] = static_cast<char>(flac[8 + 13] & 0xF0);
    for (int i = 14; i < 18; ++i) flac[8 + i] = 0;
    return flac;
}

// A bit flipped in the middle of frame `n`: it fails its CRC.
std::string damagedframe(const encodedflac& flac, std::size_t n)
{
    std::string bytes = flac.bytes;
    const std::size_t at = (flac.framestart(n) + flac.frameends[n]) / 2;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
}

// Frames `first` to `last` overwritten from the middle of the one to the
// middle of the other, as a bad sector leaves them.
std::string overwritten(const encodedflac& flac, std::size_t first, std::size_t last)
{
    std::string bytes = flac.bytes;
    const std::size_t from = (flac.framestart(first) + flac.frameends[first]) / 2;
    const std::size_t to = (flac.framestart(last) + flac.frameends[last]) / 2;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), 'Z');
    return bytes;
}

const std::string id3v1 = "TAG" + std::string(125, 'x');

struct flaccase {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> options;
    int exitstatus;
    std::vector<std::string> mentions;  // in stderr
    int warnings = 0;                   // lines "warning:", when exit 0
    std::int64_t frames = goodframes;   // decoded, when exit 0
    std::int64_t intactframes = goodframes;  // of them, the first so many are the good file's
    std::vector<std::string> absent = {};    // what stderr must not say
};

void PrintTo(const flaccase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<std::string> recover{"--recover"};

const flaccase flaccases[] = {
    // Whole frames gone from the middle: damage like a lost sync.
    {"OneFrameMissing", [] { return withoutframes(goodflac(), 3, 3); }, {}, 1,
     {"damaged FLAC at 0:00.128", "from 0:00.128 to 0:00.170 (4096 frames)", "frames missing", "--recover"}},
    {"TwoFramesMissing", [] { return withoutframes(goodflac(), 2, 3); }, {}, 1,
     {"damaged FLAC at 0:00.085", "(8192 frames)", "frames missing"}},
    {"RecoverOneFrameMissing", [] { return withoutframes(goodflac(), 3, 3); }, recover, 0,
     {"from 0:00.128 to 0:00.170 (4096 frames) could not be decoded (frames missing); silence put in their place"},
     1, goodframes, 3 * blocksize},
    {"RecoverFramesMissingInTwoPlaces", [] {
         const encodedflac flac = goodflac();
         const std::string bytes = flac.bytes;
         return bytes.substr(0, flac.framestart(1)) + bytes.substr(flac.frameends[1], flac.framestart(5) - flac.frameends[1]) +
                bytes.substr(flac.frameends[5]); }, recover, 0,
     {"from 0:00.042 to 0:00.085", "from 0:00.213 to 0:00.256"}, 2, goodframes, blocksize},

    // Bytes overwritten across frames: one gap, told as it is.
    {"OverwrittenAcrossFrames", [] { return overwritten(goodflac(), 2, 4); }, {}, 1, {"damaged FLAC at 0:00.085: "},
     0, 0, 0, {"ends early"}},
    {"RecoverOverwrittenAcrossFrames", [] { return overwritten(goodflac(), 2, 4); }, recover, 0,
     {"from 0:00.085 to 0:00.213 (12288 frames) could not be decoded", "silence put in their place"}, 1, goodframes,
     2 * blocksize},

    // Every frame sound but the checksum of the whole is not: damage, not placed.
    {"ChecksumMismatch", [] { std::string f = goodflac().bytes; f[8 + 20] = static_cast<char>(f[8 + 20] ^ 1); return f; },
     {}, 1, {"damaged FLAC", "does not match the MD5 checksum"}},
    {"RecoverChecksumMismatch", [] { std::string f = goodflac().bytes; f[8 + 20] = static_cast<char>(f[8 + 20] ^ 1); return f; },
     recover, 0, {"does not match the MD5 checksum"}, 1},

    // A damaged last frame: refused, or silence to the length the header gives.
    {"LastFrameDamaged", [] { return damagedframe(goodflac(), 7); }, {}, 1, {"damaged FLAC at 0:00.298", "--recover"}},
    {"RecoverLastFrameDamaged", [] { return damagedframe(goodflac(), 7); }, recover, 0,
     {"from 0:00.298 to the end at 0:00.312 (1328 frames) could not be decoded (a frame that fails its CRC check",
      "silence put in their place"}, 1, goodframes, 7 * blocksize},
    {"RecoverLastFrameGone", [] { const auto f = goodflac(); return f.bytes.substr(0, f.frameends[6]); }, recover, 0,
     {"ends early", "0:00.312", "0:00.298", "silence put in their place"}, 1, goodframes, 7 * blocksize},
    // Times that print alike are told apart by their frames.
    {"EndsEarlyWithinAMillisecond", [] { const auto f = goodflac(28700); return f.bytes.substr(0, f.frameends[6]); }, {}, 1,
     {"promises 0:00.298 (frame 28700) but the audio stops at 0:00.298 (frame 28672)"}},

    // One damaged field of the stream information: every frame is still good.
    {"BlockSizesTooSmall", [] { return withblocksizes(goodflac().bytes, 1024, 1024); }, {}, 0,
     {"block sizes of 1024 to 1024 samples, but its frames hold 4096"}, 1},
    {"BlockSizesApart", [] { return withblocksizes(goodflac().bytes, 4096, 8192); }, {}, 0, {"4096 to 8192"}, 1},
    {"LeastBlockSizeDamaged", [] { return withblocksizes(goodflac().bytes, 16, 4096); }, recover, 0, {"16 to 4096"}, 1},

    // What follows a complete stream is not audio, and not damage.
    {"Id3v1Tag", [] { return goodflac().bytes + id3v1; }, {}, 0, {}, 0},
    {"Id3v1TagWithoutLength", [] { return withoutlength(goodflac().bytes) + id3v1; }, {}, 0, {}, 0},
    {"ZeroPadding", [] { return goodflac().bytes + std::string(3000, '\0'); }, {}, 0, {"3000 bytes", "zero padding"}, 1},
    {"ZeroPaddingWithoutLengthRecovering", [] { return withoutlength(goodflac().bytes) + std::string(700, '\0') + id3v1; },
     recover, 0, {"828 bytes", "zero padding"}, 1},
    {"OtherBytesAfterACompleteStream", [] { return goodflac().bytes + std::string(200, 'j'); }, {}, 0,
     {"200 bytes after the end of the audio are not audio"}, 1},
    // Without a length, bytes that could be a cut frame are damage.
    {"OtherBytesWithoutLength", [] { return withoutlength(goodflac().bytes) + std::string(200, 'j'); }, {}, 1,
     {"damaged FLAC at 0:00.312"}},

    {"OggFlac", [] { return encode(goodframes, true).bytes; }, {}, 0, {}, 0},
};

class decodeflac : public ::testing::TestWithParam<flaccase> {};

TEST_P(decodeflac, DecodesWhatIsThereOrRefusesAndSaysWhich)
{
    const flaccase& c = GetParam();
    scratchdir dir;
    writeaudio(dir / "reference.wav", {}, cd4samples(goodframes));
    ASSERT_EQ(rundecode({"-q", dir / "reference.wav", dir / "reference.out.wav"}).exitstatus, 0);
    const auto reference = readaudio(dir / "reference.out.wav").samples;

    std::ofstream(dir / "side.flac", std::ios::binary) << c.make();
    auto args = c.options;
    args.insert(args.end(), {"-q", dir / "side.flac", dir / "out.wav"});
    const runresult result = rundecode(args);

    EXPECT_EQ(result.exitstatus, c.exitstatus) << result.err;
    for (const auto& text : c.mentions) {
        EXPECT_NE(result.err.find(text), std::string::npos) << "missing '" << text << "' in: " << result.err;
    }
    for (const auto& text : c.absent) EXPECT_EQ(result.err.find(text), std::string::npos) << result.err;
    EXPECT_TRUE(dir.leftovers().empty());
    if (c.exitstatus != 0) {
        EXPECT_NE(result.err.find("side.flac"), std::string::npos) << result.err;
        // A refusal puts no silence anywhere, and says none.
        EXPECT_EQ(result.err.find("silence put in"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        return;
    }
    int warnings = 0;
    for (auto at = result.err.find("warning:"); at != std::string::npos; at = result.err.find("warning:", at + 1)) ++warnings;
    EXPECT_EQ(warnings, c.warnings) << result.err;
    const audiocontent out = readaudio(dir / "out.wav");
    ASSERT_EQ(out.info.frames, c.frames);
    const auto intact = static_cast<std::ptrdiff_t>(c.intactframes * 4);
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.begin() + intact, reference.begin()))
        << "the frames decoded differ from the good file's";
}

INSTANTIATE_TEST_SUITE_P(flacfiles, decodeflac, ::testing::ValuesIn(flaccases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::testing
