// The tags of a decoded file: the input's (Vorbis comments, LIST/INFO, an
// ID3v2 chunk, AIFF's text chunks), carried into the output in its
// container's form, with non-ASCII text intact; one ENCODER tag naming the
// program and the settings; FLAC's channel-mask tag; and a warning naming
// every tag a container has no place for. Read back with libFLAC,
// libsndfile and TagLib (a WAV's id3 chunk), and with metaflac where it is
// installed.
#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

using tags = std::set<std::string>;  // "NAME=value"

// Accented Latin, Greek and the dash take several bytes each in UTF-8. The same constants feed the
// inputs and the expected sets, so a lost or re-encoded byte shows up as a mismatch.
const std::string title = "Côté B — Ωμέγα";
const std::string artist = "Ñandú & 東京 Quartet";
const std::string album = "Quadraphonic ☆ Sides";

// libsndfile's string fields under their Vorbis comment names.
const std::vector<std::pair<int, std::string>> sndfilenames = {
    {SF_STR_TITLE, "TITLE"}, {SF_STR_ARTIST, "ARTIST"}, {SF_STR_ALBUM, "ALBUM"},
    {SF_STR_DATE, "DATE"},   {SF_STR_COMMENT, "COMMENT"}, {SF_STR_SOFTWARE, "ENCODER"},
};

const std::vector<std::pair<int, std::string>> infostrings = {
    {SF_STR_TITLE, title}, {SF_STR_ARTIST, artist}, {SF_STR_ALBUM, album}, {SF_STR_DATE, "1974"}};

// Appends to the comment block the file already has, edited in place within the chain. A failed
// ASSERT returns from this helper alone: the failure is recorded, but the caller carries on.
void addvorbiscomments(const fs::path& file, const std::vector<std::string>& entries)
{
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, file.c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    // The iterator starts on the first block. Where no comment block exists, stepping past the
    // last one returns false, so the assertion ends the search instead of looping on.
    while (FLAC__metadata_iterator_get_block_type(it) != FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        ASSERT_TRUE(FLAC__metadata_iterator_next(it));
    }
    FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
    for (const std::string& text : entries) {
        // The entry borrows the string's bytes, with their length given explicitly. Passing true
        // to the append below makes libFLAC copy them, so deleting the chain later frees its own
        // memory and not the string's.
        FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(text.size()),
                                                       reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
        ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true));
    }
    // The first flag lets the new comments use up existing padding, which can spare a rewrite of
    // the whole file; the second gives up keeping the file's old times and ownership.
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
}

// ID3v2 sizes keep the top bit of each byte clear, leaving 7 bits a byte, high byte first: 200
// becomes 0, 0, 1, 72, as 1 * 128 + 72 = 200. Values need to stay below 2^28, since higher bits
// are dropped.
std::string syncsafe(std::uint32_t n)
{
    return {static_cast<char>((n >> 21) & 0x7f), static_cast<char>((n >> 14) & 0x7f), static_cast<char>((n >> 7) & 0x7f),
            static_cast<char>(n & 0x7f)};
}

// RIFF sizes go low byte first: 300 (0x12c) becomes 2c 01 00 00. The braces build the string from
// four chars, so zero bytes are kept.
std::string le32(std::uint32_t n)
{
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// Appends an "id3 " chunk of ID3v2.4 UTF-8 text frames and fixes the RIFF size.
void addid3chunk(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& frames)
{
    std::string body;
    // A frame is its ID, a size, two flag bytes, an encoding byte (3 for UTF-8) and the text. The
    // size leaves out the 10 header bytes but counts the encoding byte, hence the + 1: "2" under
    // TPOS has size 2 and takes 12 bytes.
    for (const auto& [id, text] : frames) body += id + syncsafe(static_cast<std::uint32_t>(text.size() + 1)) + std::string(2, '\0') + '\3' + text;
    const std::string tag = "ID3\4" + std::string(2, '\0') + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
    std::string chunk = "id3 " + le32(static_cast<std::uint32_t>(tag.size())) + tag;
    // RIFF chunks start at even offsets. The pad byte comes after the chunk size was computed from
    // the tag alone, because that size must not count it.
    if (chunk.size() % 2) chunk += '\0';
    std::string bytes = readtext(file) + chunk;
    // The RIFF size sits at offset 4 and counts everything after the first 8 bytes, so it has to
    // be taken once the new chunk is in place.
    const std::string riffsize = le32(static_cast<std::uint32_t>(bytes.size() - 8));
    bytes.replace(4, 4, riffsize);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Brings each container to the same "NAME=value" set, so one comparison serves all of them. Equal
// values found in both INFO and the id3 chunk merge into one entry, while differing ones both stay
// and break the comparison. A file that can't be opened gives an empty set.
tags readback(const fs::path& file)
{
    tags found;
    if (file.extension() == ".flac") {
        FLAC__StreamMetadata* block = nullptr;
        if (!FLAC__metadata_get_tags(file.c_str(), &block)) return found;
        for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
            const auto& entry = block->data.vorbis_comment.comments[i];
            found.insert(std::string(reinterpret_cast<const char*>(entry.entry), entry.length));
        }
        FLAC__metadata_object_delete(block);
        return found;
    }
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return found;
    for (const auto& [type, name] : sndfilenames) {
        // A field the file lacks comes back null and is skipped. The text belongs to the open
        // handle, so it is copied into the set before the close.
        if (const char* value = sf_get_string(sound, type)) found.insert(name + "=" + value);
    }
    sf_close(sound);
    // The id3 chunk, as TagLib reads it, holds what INFO has no ID for.
    TagLib::RIFF::WAV::File wav(file.c_str(), false);
    if (wav.isValid() && wav.hasID3v2Tag()) {
        // TagLib's property map turns frame IDs into the names used here, such as TPOS into
        // DISCNUMBER. Passing true to to8Bit asks for UTF-8, without which non-ASCII text would
        // not match.
        for (const auto& [name, values] : wav.ID3v2Tag()->properties()) {
            for (const auto& value : values) found.insert(name.to8Bit(true) + "=" + value.to8Bit(true));
        }
    }
    return found;
}

struct tagcase {
    const char* name;
    std::function<fs::path(const scratchdir&)> input;
    const char* output;           // extension
    tags expected;                // besides ENCODER
    std::vector<std::string> leftout;  // named in the warning
    bool batch = false;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages.
void PrintTo(const tagcase& c, std::ostream* out)
{
    *out << c.name;
}

// Two of these tags must not pass through: the ENCODER text and the two-speaker mask 0x0003 have
// to give way to the decoder's own ENCODER and, in FLAC, to 0x0033.
fs::path taggedflac(const scratchdir& d)
{
    writeaudio(d / "side.flac", {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, cd4samples(30000));
    addvorbiscomments(d / "side.flac", {"TITLE=" + title, "ARTIST=" + artist, "ALBUM=" + album, "DATE=1974",
                                        "DISCNUMBER=2", "ENCODER=the capture program",
                                        "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0003"});
    return d / "side.flac";
}

fs::path plainwav(const scratchdir& d)
{
    writeaudio(d / "side.wav", {}, cd4samples(30000));
    return d / "side.wav";
}

fs::path infowav(const scratchdir& d)
{
    writeaudio(d / "side.wav", {.strings = infostrings}, cd4samples(30000));
    return d / "side.wav";
}

// INFO and the id3 chunk disagree on the title here. The case expects the id3 title to win and the
// date, which INFO alone holds, to survive.
fs::path id3wav(const scratchdir& d)
{
    writeaudio(d / "side.wav", {.strings = {{SF_STR_TITLE, "older title"}, {SF_STR_DATE, "1974"}}}, cd4samples(30000));
    addid3chunk(d / "side.wav", {{"TIT2", title}, {"TPE1", artist}, {"TPOS", "2"}});
    return d / "side.wav";
}

// Given the same four strings as the INFO input, but AIFF's text chunks have no place for album or
// date, so its case expects title and artist alone.
fs::path aiff(const scratchdir& d)
{
    writeaudio(d / "side.aiff", {.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24, .strings = infostrings}, cd4samples(30000));
    return d / "side.aiff";
}

const tags full = {"TITLE=" + title, "ARTIST=" + artist, "ALBUM=" + album, "DATE=1974"};
// Bits 0, 1, 4 and 5: front left, front right, back left and back right.
const tags quadmask = {"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0033"};

tags with(tags a, const tags& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// Expected sets are compared whole, so an extra tag fails as surely as a missing one. The mask
// appears in the FLAC rows alone. These initialisers use the constants above, which must stay
// defined before them.
const tagcase tagcases[] = {
    {"FlacToFlac", taggedflac, "flac", with(with(full, quadmask), {"DISCNUMBER=2"}), {}},
    {"FlacToWav", taggedflac, "wav", with(full, {"DISCNUMBER=2"}), {}},
    {"FlacToW64", taggedflac, "w64", {}, {"TITLE", "ARTIST", "ALBUM", "DATE", "DISCNUMBER"}},
    {"FlacToFlacInABatch", taggedflac, "flac", with(with(full, quadmask), {"DISCNUMBER=2"}), {}, true},
    {"UntaggedWavToW64", plainwav, "w64", {}, {}},
    {"UntaggedWavToFlac", plainwav, "flac", quadmask, {}},
    {"InfoWavToFlac", infowav, "flac", with(full, quadmask), {}},
    {"InfoWavToWav", infowav, "wav", full, {}},
    {"InfoWavToWavInABatch", infowav, "wav", full, {}, true},
    {"Id3WavToFlac", id3wav, "flac", with(quadmask, {"TITLE=" + title, "ARTIST=" + artist, "DATE=1974", "DISCNUMBER=2"}), {}},
    {"AiffToFlac", aiff, "flac", with(quadmask, {"TITLE=" + title, "ARTIST=" + artist}), {}},
};

class decodetags : public ::testing::TestWithParam<tagcase> {};

TEST_P(decodetags, TheInputsTagsReachTheOutputInItsForm)
{
    const tagcase& c = GetParam();
    scratchdir dir;
    const fs::path input = c.input(dir);
    // A FLAC input and its FLAC output are both called side.flac, so the output needs a folder of
    // its own.
    fs::create_directory(dir / "out");
    const fs::path output = dir / "out" / fmt::format("side.{}", c.output);
    const std::vector<std::string> settings{"--threshold", "12", "--gain", "1"};
    std::vector<std::string> args = settings;
    if (c.batch) {
        // A batch gets a format and a folder instead of an output name; the result is still looked
        // for at the same path, the input's stem with the new extension.
        args.insert(args.end(), {"--format", c.output, input, "-o", dir / "out"});
    } else {
        args.insert(args.end(), {input, output});
    }

    const runresult result = rundecode(args);

    ASSERT_EQ(result.exitstatus, 0) << result.err;
    tags found = readback(output);
    const auto encoder = std::find_if(found.begin(), found.end(), [](const std::string& t) { return t.rfind("ENCODER=", 0) == 0; });
    // Wrapping one side in std::string compares the text; two plain char pointers would compare
    // addresses.
    if (c.output == std::string("w64")) {
        EXPECT_TRUE(found.empty());
    } else {
        ASSERT_NE(encoder, found.end());
        EXPECT_EQ(encoder->rfind("ENCODER=zelvane-decode ", 0), 0u) << *encoder;
        EXPECT_NE(encoder->find("CD-4 chain, flat capture, threshold 12, gain 1"), std::string::npos) << *encoder;
        // Just one ENCODER entry is removed, so a second with another value, such as the input's
        // own, would remain and fail the comparison below.
        found.erase(encoder);
    }
    EXPECT_EQ(found, c.expected);
    for (const std::string& name : c.leftout) {
        EXPECT_NE(result.err.find(name), std::string::npos) << name << " not named in: " << result.err;
    }
    if (c.leftout.empty()) {
        EXPECT_EQ(result.err.find("left out"), std::string::npos) << result.err;
    }

    if (c.output == std::string("flac") && fs::exists("/usr/bin/metaflac")) {
        const runresult listed = runprogram("/usr/bin/metaflac", {"--list", "--block-type=VORBIS_COMMENT", output});
        ASSERT_EQ(listed.exitstatus, 0) << listed.err;
        for (const std::string& t : c.expected) EXPECT_NE(listed.out.find(t), std::string::npos) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(containers, decodetags, ::testing::ValuesIn(tagcases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ENCODER tag says which chain made the file and how it was set: the
// fixed-point chains in the words their files have always carried, the CD-4
// chain with its profile, trims and the worn-record switches that differ from
// the defaults.
TEST(encodertag, SaysTheChainAndItsSettings)
{
    struct encodercase {
        std::vector<std::string> options;
        std::string says;  // everything after "ENCODER=zelvane-decode VERSION: "
    };
    // In the profile case, gain -0.5 reads as 20 * log10(0.5) = -6.02 dB, with the minus sign
    // reported as "inverted". Trimming one side still lists the other, at zero.
    const encodercase cases[] = {
        {{"--standard"}, "threshold 0, gain 0, separation left 1 right 1, standard matrix"},
        {{"--align-sum", "--sep-left", "3"}, "threshold 0, gain 0, separation left 3 right 1, aligned matrix"},
        {{}, "CD-4 chain, flat capture, threshold 0, gain 0"},
        {{"--capture", "riaa", "--threshold", "7"}, "CD-4 chain, RIAA capture, threshold 7, gain 0"},
        {{"--calibration", "PROFILE", "--trim-right", "-1:2.5"},
         "CD-4 chain, flat capture, threshold 0, gain 0, calibration side.zcal (left +0.00 dB -3.0 us 1 shelf, "
         "right -6.02 dB +0.0 us inverted), trim left +0.00 dB +0.0 us right -1.00 dB +2.5 us"},
        {{"--no-declick", "--no-tracking", "--force-difference", "--monitor", "difference"},
         "CD-4 chain, flat capture, threshold 0, gain 0; off: declick, carrier tracking; on: difference forced on, "
         "difference alone in the rears"},
    };
    scratchdir dir;
    const fs::path input = dir / "in.wav";
    writeaudio(input, {}, cd4samples(2000));
    // The temporary stream closes at the end of this statement, so the profile is complete on disk
    // before a decoder reads it.
    std::ofstream(dir / "side.zcal") << "zelvane-calibration 1\nleft gain 1 delay-us -3\nleft shelf 500 600\n"
                                        "right gain -0.5 delay-us 0\n";
    for (const encodercase& c : cases) {
        std::vector<std::string> args;
        // The scratch folder's path isn't known when the table is built, so PROFILE stands in for
        // it. The tag is expected to show the bare file name, not this path.
        for (const std::string& o : c.options) args.push_back(o == "PROFILE" ? (dir / "side.zcal").string() : o);
        // The cases share one output path, so from the second on --force is needed to overwrite
        // it.
        args.insert(args.end(), {"--quiet", "--force", input, dir / "out.flac"});
        const runresult result = rundecode(args);
        ASSERT_EQ(result.exitstatus, 0) << result.err;
        const tags found = readback(dir / "out.flac");
        const auto encoder = std::find_if(found.begin(), found.end(), [](const std::string& t) {
            return t.rfind("ENCODER=zelvane-decode ", 0) == 0;
        });
        ASSERT_NE(encoder, found.end());
        // The first ": " ends the version, and + 2 steps over it. What follows must match exactly,
        // so a setting that is mentioned needlessly fails too.
        EXPECT_EQ(encoder->substr(encoder->find(": ") + 2), c.says);
    }
}

}  // namespace
}  // namespace zelvane::testing
