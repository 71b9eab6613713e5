// Tags as archives hold them, each carried into the output whole or named in
// a warning: text that is not UTF-8, names FLAC forbids, a comment too long
// for libsndfile's string store or for a FLAC block, every LIST/INFO ID
// wherever the chunk is, pictures, Vorbis comments of Ogg FLAC and of FLAC
// behind an ID3v2 tag, and tags through a pipe. The output is read back
// byte by byte (its chunks must add up to the file, a WAV's tags before its
// audio), and with libFLAC,
// libsndfile, TagLib and metaflac.
#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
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
#include <type_traits>
#include <vector>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

using entries = std::set<std::string>;  // "NAME=value"; in a WAV, INFO sub-chunks as "ID=value"

// The length every generated input shares. readwav holds the output's frame count against it, so a
// builder that used another length would make good output look wrong.
constexpr std::int64_t frames = 12000;

// Each cast keeps only the low eight bits of its shift, so 300 (0x12C) becomes the bytes 2C 01 00
// 00. The string is always four bytes long, NULs included.
std::string le32(std::uint32_t n)
{
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// The reverse of le32. The caller must know that four bytes exist from `at` on, as the index is
// not checked here.
std::uint32_t get32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down. Without the unsigned cast, a byte of 0x80 or more could be
    // negative where char is signed, and its sign bits would overwrite the bytes already gathered.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

void writebytes(const fs::path& file, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // caller hands the path to another program.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A LIST/INFO chunk of the sub-chunks given, each text with its NUL.
std::string infochunk(const std::vector<std::pair<std::string, std::string>>& items)
{
    // The list type belongs to the body and is counted in the chunk's size.
    std::string body = "INFO";
    for (const auto& [id, text] : items) {
        // The size counts the text and its NUL but not the pad byte: "ok" is stored with size 3
        // and then takes one byte of padding.
        body += id + le32(static_cast<std::uint32_t>(text.size() + 1)) + text + '\0';
        if ((text.size() + 1) % 2) body += '\0';
    }
    return "LIST" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A plain 24-bit stereo WAV (libsndfile's 44-byte header) with `before`
// between the format and the data chunk and `after` behind the audio.
fs::path wavwith(const scratchdir& d, const std::string& before, const std::string& after, const char* name = "in.wav")
{
    writeaudio(d / "plain.wav", {}, cd4samples(frames));
    std::string wav = readtext(d / "plain.wav");
    // Offset 36 is where the data chunk begins: 12 bytes of RIFF header and 24 of format chunk
    // come before it. The audio takes 12000 * 2 * 3 = 72000 bytes, an even number, so `after` can
    // follow without a pad byte.
    wav.insert(36, before);
    wav += after;
    // The RIFF size leaves out its own first 8 bytes. It must be set after both insertions, or
    // readers would stop short of the added chunks.
    wav.replace(4, 4, le32(static_cast<std::uint32_t>(wav.size() - 8)));
    writebytes(d / name, wav);
    return d / name;
}

// AIFF's text chunk (big-endian size, padded to an even length).
std::string aifftext(const std::string& id, const std::string& text)
{
    // The size is that of the bare text: there is no NUL as in infochunk, and the pad byte is not
    // counted. "odd" has size 3 and is followed by one zero byte.
    const auto n = static_cast<std::uint32_t>(text.size());
    return id + std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} +
           text + (n % 2 ? std::string(1, '\0') : "");
}

// A plain 24-bit stereo AIFF with `before` in front of its SSND chunk and
// `after` behind it.
fs::path aiffwith(const scratchdir& d, const std::string& before, const std::string& after)
{
    writeaudio(d / "plain.aiff", {.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, cd4samples(frames));
    std::string aiff = readtext(d / "plain.aiff");
    // The chunks land between the format and the sound, where a reader of a pipe meets them before
    // the audio.
    aiff.insert(aiff.find("SSND"), before);
    aiff += after;
    // Like the RIFF size, the FORM size leaves out the first 8 bytes, but it is stored big-endian,
    // so le32 does not serve.
    const auto n = static_cast<std::uint32_t>(aiff.size() - 8);
    aiff.replace(4, 4, std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)});
    writebytes(d / "in.aiff", aiff);
    return d / "in.aiff";
}

// A LIST/INFO chunk as Wave64 holds it: named by the list GUID, its size
// counting its 24-byte header, padded to 8 bytes.
std::string w64list(const std::vector<std::pair<std::string, std::string>>& items)
{
    // Drops the "LIST" name and its 32-bit size, which the GUID and a 64-bit size replace. "INFO"
    // and the sub-chunks stay as they are in a WAV.
    const std::string body = infochunk(items).substr(8);
    std::string size;
    for (int i = 0; i < 8; ++i) size += static_cast<char>((body.size() + 24) >> (8 * i));
    // The length of 16 is given because the GUID ends in zero bytes, at which a plain literal
    // would be cut off.
    std::string chunk = std::string("list\x2F\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16) + size + body;
    // The outer remainder keeps a chunk already at a multiple of 8 from getting 8 more bytes. INAM
    // with "w64 side" has a body of 4 + 8 + 9 + 1 = 22 bytes, so its size field says 46 and 2 zero
    // bytes bring the chunk to 48.
    return chunk + std::string((8 - chunk.size() % 8) % 8, '\0');
}

// A plain 24-bit stereo W64 with `before` in front of its data chunk and
// `after` behind it.
fs::path w64with(const scratchdir& d, const std::string& before, const std::string& after)
{
    writeaudio(d / "plain.w64", {.format = SF_FORMAT_W64 | SF_FORMAT_PCM_24}, cd4samples(frames));
    std::string w64 = readtext(d / "plain.w64");
    // Searches for the GUID's first eight bytes, not for "data" alone, which is more likely to
    // turn up elsewhere in the header.
    w64.insert(w64.find(std::string("data\xF3\xAC\xD3\x11", 8)), before);
    w64 += after;
    // The file size follows the 16-byte GUID at the start, little-endian in 64 bits. Unlike the
    // RIFF size it counts the whole file, its own header included.
    for (int i = 0; i < 8; ++i) w64[16 + i] = static_cast<char>(static_cast<std::uint64_t>(w64.size()) >> (8 * i));
    writebytes(d / "in.w64", w64);
    return d / "in.w64";
}

// A FLAC whose Vorbis comment block holds `comments` byte for byte, legal or
// not (libFLAC's own editing refuses what is not legal): the metadata blocks
// are rebuilt by hand.
fs::path flacwith(const scratchdir& d, const std::vector<std::string>& comments, const char* name = "in.flac")
{
    // A real encoded file supplies the stream information and the audio frames; only the metadata
    // between them is replaced.
    writeaudio(d / name, {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, cd4samples(frames));
    const std::string flac = readtext(d / name);
    std::vector<std::string> blocks;
    // Skips the "fLaC" marker, which is written again below.
    std::size_t at = 4;
    for (bool last = false; !last;) {
        // The top bit of a block's first byte marks the last metadata block, the other seven give
        // its type, and the next three bytes give its length, big-endian and without the 4-byte
        // header.
        last = (static_cast<unsigned char>(flac[at]) & 0x80) != 0;
        const int type = flac[at] & 0x7F;
        const std::size_t length = (static_cast<unsigned char>(flac[at + 1]) << 16) |
                                   (static_cast<unsigned char>(flac[at + 2]) << 8) | static_cast<unsigned char>(flac[at + 3]);
        // Type 4 is the Vorbis comment. The encoder's own is dropped, since a stream may hold only
        // one; the others are kept together with their headers.
        if (type != 4) blocks.push_back(flac.substr(at, 4 + length));
        // When the loop ends, `at` is the offset of the first audio frame, which the final substr
        // relies on.
        at += 4 + length;
    }
    // Inside the Vorbis comment the lengths are little-endian, though FLAC's block headers are
    // big-endian: first the vendor string "test" with its length, then the number of comments,
    // then each comment behind its length.
    std::string body = le32(4) + "test" + le32(static_cast<std::uint32_t>(comments.size()));
    for (const std::string& c : comments) body += le32(static_cast<std::uint32_t>(c.size())) + c;
    const auto n = static_cast<std::uint32_t>(body.size());
    // Goes in at index 1 because the stream information must stay the first block. The braces make
    // a string of four bytes, the type 4 and a 24-bit length, so the body must stay below 16 MiB.
    blocks.insert(blocks.begin() + 1, std::string{4, static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} + body);
    std::string out = "fLaC";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The flag for the last block is set anew on every block, as the block that carried it may
        // have been dropped or may no longer be the last.
        blocks[i][0] = static_cast<char>((blocks[i][0] & 0x7F) | (i + 1 == blocks.size() ? 0x80 : 0));
        out += blocks[i];
    }
    writebytes(d / name, out + flac.substr(at));
    return d / name;
}

// The PNG signature and filler, 3008 bytes in all. It is no image that could be shown; readwav
// recognises it by its size alone.
const std::string cover = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');

// Needs metaflac at /usr/bin. The title beside the picture lets the cases check that both get
// through.
fs::path flacwithpicture(const scratchdir& d)
{
    const fs::path file = flacwith(d, {"TITLE=Side A"});
    writebytes(d / "cover.png", cover);
    // The fields are the picture type (3, front cover), MIME type, description, size with colour
    // depth, and file. The dimensions are spelled out because the filler holds none that metaflac
    // could read.
    const runresult added = runprogram("/usr/bin/metaflac", {"--import-picture-from=3|image/png|the cover|16x16x24|" +
                                                                 (d / "cover.png").string(),
                                                             file});
    // An EXPECT and not an ASSERT, since gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a path.
    EXPECT_EQ(added.exitstatus, 0) << added.err;
    return file;
}

// A stereo WAV or AIFF with a title and a front cover in its ID3 chunk, as
// TagLib writes them.
template <class File>
fs::path pictured(const scratchdir& d, int format, const char* name)
{
    writeaudio(d / name, {.format = format | SF_FORMAT_PCM_24}, cd4samples(frames));
    File file((d / name).c_str());
    auto* apic = new TagLib::ID3v2::AttachedPictureFrame;  // the tag owns it
    apic->setMimeType("image/png");
    apic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    apic->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
    TagLib::ID3v2::Tag* id3 = nullptr;
    // TagLib's AIFF file gives its ID3v2 tag through tag(), while the WAV file has ID3v2Tag()
    // beside its INFO tag. The branch must be constexpr, because each one compiles for only one of
    // the two classes.
    if constexpr (std::is_same_v<File, TagLib::RIFF::WAV::File>) {
        id3 = file.ID3v2Tag();
    } else {
        id3 = file.tag();
    }
    id3->addFrame(apic);
    id3->setTitle("Pictured side");
    // TagLib adds the ID3 chunk behind the audio; the piped AIFF case that expects a warning about
    // late tags depends on this.
    EXPECT_TRUE(file.save());
    return d / name;
}

// ID3v2's sizes carry seven bits in each byte, so that no byte has its top bit set: 300 is 2 * 128
// + 44 and becomes 00 00 02 2C. Bits above the 28th are lost.
std::string syncsafe(std::uint32_t n)
{
    return {static_cast<char>((n >> 21) & 0x7f), static_cast<char>((n >> 14) & 0x7f), static_cast<char>((n >> 7) & 0x7f),
            static_cast<char>(n & 0x7f)};
}

// Builds an ID3v2.4 tag of text frames. The parameter `frames` hides the file's frame count inside
// this function.
std::string id3tag(const std::vector<std::pair<std::string, std::string>>& frames)
{
    std::string body;
    for (const auto& [id, text] : frames) {
        // The size counts the encoding byte, 3 for UTF-8, and the text, but not the frame's own
        // header; the two zero bytes are the frame's flags. "older title" with its 11 letters has
        // size 12.
        body += id + syncsafe(static_cast<std::uint32_t>(text.size() + 1)) + std::string(2, '\0') + '\3' + text;
    }
    // The zero bytes, revision and flags, are added as a counted string because a literal would
    // end at the first of them. The size leaves out this ten-byte header.
    return "ID3\4" + std::string(2, '\0') + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// The two tags disagree on the title, and only the ID3 tag names an artist. The case thus shows
// that the Vorbis comment wins where both have a field and that ID3 fills the gaps.
fs::path id3prefixedflac(const scratchdir& d)
{
    const fs::path plain = flacwith(d, {"TITLE=Side B", "ALBUM=Quadradisc"}, "plain.flac");
    writebytes(d / "in.flac", id3tag({{"TIT2", "older title"}, {"TPE1", "The Band"}}) + readtext(plain));
    return d / "in.flac";
}

// Encoded by the flac program, which must be at /usr/bin; -T sets the comments that the case
// expects back.
fs::path oggflac(const scratchdir& d)
{
    writeaudio(d / "plain.wav", {}, cd4samples(frames));
    const runresult made = runprogram("/usr/bin/flac", {"--ogg", "-s", "-f", "-T", "TITLE=Ogg side", "-T", "ARTIST=Ogg band",
                                                        "-o", (d / "in.oga").string(), (d / "plain.wav").string()});
    EXPECT_EQ(made.exitstatus, 0) << made.err;
    return d / "in.oga";
}

// Used both to build the input and as the expected value, so the whole text is compared and not
// just its length.
const std::string comment51196(51196, 'c');

// ------------------------------------------------------------ reading back

struct readback {
    // Being a set, it folds repeated entries into one. For a WAV it mixes INFO entries such as
    // "INAM=t" with those of the ID3 chunk such as "TITLE=t".
    entries found;
    int pictures = 0;
    std::string problem;  // the container's chunks do not add up
};

// Collects the comments and counts the pictures through libFLAC, then has metaflac list the same
// file as a second check of its structure.
readback readflac(const fs::path& file)
{
    readback r;
    FLAC__Metadata_SimpleIterator* it = FLAC__metadata_simple_iterator_new();
    if (!FLAC__metadata_simple_iterator_init(it, file.c_str(), true, false)) {
        r.problem = "libFLAC cannot read its metadata";
    } else {
        do {
            const auto type = FLAC__metadata_simple_iterator_get_block_type(it);
            if (type == FLAC__METADATA_TYPE_PICTURE) ++r.pictures;
            // In a do-while loop, continue goes to the condition, so the iterator still moves on
            // to the next block.
            if (type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
            // The iterator hands out a copy that the caller owns, hence the delete after the loop.
            FLAC__StreamMetadata* block = FLAC__metadata_simple_iterator_get_block(it);
            for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
                const auto& e = block->data.vorbis_comment.comments[i];
                // Built with the entry's length, so that the comparison covers all its bytes, even
                // a NUL among them.
                r.found.insert(std::string(reinterpret_cast<const char*>(e.entry), e.length));
            }
            FLAC__metadata_object_delete(block);
        } while (FLAC__metadata_simple_iterator_next(it));
    }
    FLAC__metadata_simple_iterator_delete(it);
    const runresult listed = runprogram("/usr/bin/metaflac", {"--list", file});
    if (listed.exitstatus != 0) r.problem += "metaflac: " + listed.err;
    return r;
}

// Walks the chunks by hand first, to catch sizes that tolerant readers would forgive, then asks
// libsndfile for the frame count and TagLib for the ID3 tag.
readback readwav(const fs::path& file)
{
    readback r;
    const std::string b = readtext(file);
    // The size test comes first, so that get32 never reads beyond a file too short for a header.
    if (b.size() < 12 || get32(b, 4) + 8 != b.size()) r.problem = "the RIFF size is not the file's";
    bool sawdata = false;
    // The first problem ends the walk, as offsets worked out from a bad size would mean nothing.
    for (std::size_t at = 12; r.problem.empty() && at < b.size();) {
        if (at + 8 > b.size()) {
            r.problem = fmt::format("a chunk header is cut off at {}", at);
            break;
        }
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = get32(b, at + 4);
        // Before the audio, where a reader that goes through once (a pipe) finds them.
        if ((id == "LIST" || id == "id3 ") && sawdata) r.problem = "a tag chunk after the audio";
        // Set after the test above, so that only chunks behind the data chunk are faulted.
        sawdata = sawdata || id == "data";
        if (at + 8 + size > b.size()) r.problem = fmt::format("the {} chunk at {} runs past the end", id, at);
        if (id == "LIST" && r.problem.empty() && b.compare(at + 8, 4, "INFO") == 0) {
            // Starts 12 bytes in, past the chunk's header and the word INFO.
            for (std::size_t s = at + 12; s < at + 8 + size;) {
                const std::string sub = b.substr(s, 4);
                const std::uint32_t n = get32(b, s + 4);
                if (s + 8 + n > at + 8 + size) {
                    r.problem = fmt::format("the INFO sub-chunk {} runs past its list", sub);
                    break;
                }
                // Going through c_str() cuts the text at its first NUL, so the stored terminator
                // does not become part of the value.
                r.found.insert(sub + "=" + std::string(b.data() + s + 8, n).c_str());
                // The size does not count the pad byte: a sub-chunk of size 9 takes 8 + 9 + 1 = 18
                // bytes. The outer chunks are stepped over in the same way.
                s += 8 + n + (n & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    SF_INFO info{};
    if (SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info)) {
        // Appended to the problem, not assigned, so that an earlier finding from the walk is still
        // reported.
        if (info.frames != frames) r.problem += fmt::format(" libsndfile reads {} frames", info.frames);
        sf_close(sound);
    } else {
        r.problem += " libsndfile cannot read it";
    }
    // The false skips TagLib's reading of the audio properties, as only the tags are wanted.
    TagLib::RIFF::WAV::File wav(file.c_str(), false);
    if (wav.isValid() && wav.hasID3v2Tag()) {
        for (const auto& [name, values] : wav.ID3v2Tag()->properties()) {
            // A property can have several values, and each becomes an entry of its own:
            // "ARTIST=one" and "ARTIST=two". The true asks for UTF-8.
            for (const auto& value : values) r.found.insert(name.to8Bit(true) + "=" + value.to8Bit(true));
        }
        for (const auto* frame : wav.ID3v2Tag()->frameList("APIC")) {
            const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
            // Only a picture with the cover's full size of 3008 bytes counts, so one that was cut
            // short shows up as missing.
            if (apic && apic->picture().size() == cover.size()) ++r.pictures;
        }
    }
    return r;
}

// ----------------------------------------------------------------- cases

struct tagcase {
    const char* name;
    // Called with the test's own scratch directory, so the input is made when its case runs and
    // not when the table is set up.
    std::function<fs::path(const scratchdir&)> input;
    const char* output;                 // extension
    // A subset: the output may hold further tags, such as ENCODER.
    entries expected;                   // among the output's tags
    std::vector<std::string> absent;    // prefixes no output tag has
    // An empty list is a demand too: stderr must then not contain the word "warning".
    std::vector<std::string> warnings;  // each in stderr
    // The exact number, so a picture that appears twice fails as well as one that is lost.
    int pictures = 0;
    bool piped = false;                 // the input comes through a pipe
};

// gtest finds this by argument-dependent lookup and prints the name instead of the object's raw
// bytes.
void PrintTo(const tagcase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string bigcomment(1 << 20, 'm');
// 16 bytes more than 2^24. A FLAC block's length has 24 bits, at most 16777215, so this text
// cannot fit in one, while the 1 MiB comment above can.
const std::string hugecomment((1 << 24) + 16, 'h');

// The long strings must be defined above this table, since globals in one file are initialised in
// order and the table copies them. Fields left out at the end of a case keep their defaults: no
// pictures, no pipe.
const tagcase tagcases[] = {
    // Encodings: Latin-1 read as such, with one warning naming the tags.
    {"Latin1InfoToFlac",
     [](auto& d) { return wavwith(d, infochunk({{"INAM", "\xE9"}, {"IART", "ok"}, {"ICMT", "gr\xFC\xDF"}}), ""); },
     "flac", {"TITLE=\xC3\xA9", "ARTIST=ok", "COMMENT=gr\xC3\xBC\xC3\x9F"}, {}, {"text of INAM, ICMT is not UTF-8"}},
    {"Latin1VorbisToFlac", [](auto& d) { return flacwith(d, {"TITLE=Caf\xE9"}); }, "flac", {"TITLE=Caf\xC3\xA9"}, {},
     {"TITLE", "Latin-1"}},
    {"Latin1VorbisToWav", [](auto& d) { return flacwith(d, {"TITLE=Caf\xE9"}); }, "wav", {"INAM=Caf\xC3\xA9"}, {},
     {"Latin-1"}},
    // Names FLAC forbids: written in a legal form, named.
    {"ForbiddenNameToFlac", [](auto& d) { return flacwith(d, {"MY~TAG=x"}); }, "flac", {"MY_TAG=x"}, {"MY~"},
     {"MY~TAG", "written as MY_TAG"}},
    {"NamelessVorbisEntry", [](auto& d) { return flacwith(d, {"TITLE=t", "just words"}); }, "flac", {"TITLE=t"}, {},
     {"no NAME=", "just words"}},
    // Lengths.
    {"LongCommentToWav", [](auto& d) { return flacwith(d, {"COMMENT=" + comment51196, "TITLE=t"}); }, "wav",
     {"ICMT=" + comment51196, "INAM=t"}, {}, {}},
    {"LongCommentToFlac", [](auto& d) { return flacwith(d, {"COMMENT=" + comment51196}); }, "flac",
     {"COMMENT=" + comment51196}, {}, {}},
    {"CommentTooLongForFlac", [](auto& d) { return wavwith(d, infochunk({{"INAM", "t"}, {"ICMT", hugecomment}}), ""); },
     "flac", {"TITLE=t"}, {"COMMENT="}, {"COMMENT", "left out"}},
    {"MegabyteCommentAfterTheAudio",
     [](auto& d) { return wavwith(d, "", infochunk({{"INAM", "t"}, {"ICMT", bigcomment}})); }, "flac",
     {"TITLE=t", "COMMENT=" + bigcomment}, {}, {}},
    // Every INFO ID: named in FLAC, kept in WAV.
    {"EveryInfoIdToFlac",
     [](auto& d) {
         // IXYZ stands for an ID without a name of its own in FLAC: it is expected back as
         // INFO_IXYZ, while the other six turn into field names.
         return wavwith(d, infochunk({{"IPRT", "3"}, {"IKEY", "quad"}, {"ISRC", "tape"}, {"IENG", "E"}, {"ISBJ", "S"},
                                      {"IARL", "shelf 4"}, {"IXYZ", "odd"}}),
                        "");
     },
     "flac",
     {"TRACKNUMBER=3", "KEYWORDS=quad", "SOURCE=tape", "ENGINEER=E", "SUBJECT=S", "ARCHIVALLOCATION=shelf 4",
      "INFO_IXYZ=odd"},
     {}, {}},
    {"EveryInfoIdToWav",
     [](auto& d) {
         // The same list as in the FLAC case but behind the audio; readwav then insists that the
         // output has it in front.
         return wavwith(d, "",
                        infochunk({{"IPRT", "3"}, {"IKEY", "quad"}, {"ISRC", "tape"}, {"IENG", "E"}, {"ISBJ", "S"},
                                   {"IARL", "shelf 4"}, {"IXYZ", "odd"}}));
     },
     "wav", {"IPRT=3", "IKEY=quad", "ISRC=tape", "IENG=E", "ISBJ=S", "IARL=shelf 4", "IXYZ=odd"}, {}, {}},
    {"SeveralValuesToWav", [](auto& d) { return flacwith(d, {"ARTIST=one", "ARTIST=two", "TITLE=t"}); }, "wav",
     {"IART=one; two", "ARTIST=one", "ARTIST=two", "INAM=t"}, {}, {}},
    {"VorbisWithoutInfoIdToWav", [](auto& d) { return flacwith(d, {"DISCNUMBER=2", "TITLE=t"}); }, "wav",
     {"DISCNUMBER=2", "INAM=t", "TITLE=t"}, {}, {}},
    // Containers: pictures, Ogg FLAC, ID3 in front of FLAC.
    {"PictureFlacToFlac", flacwithpicture, "flac", {"TITLE=Side A"}, {}, {}, 1},
    {"PictureFlacToWav", flacwithpicture, "wav", {"INAM=Side A"}, {}, {}, 1},
    {"PictureWavToFlac", [](auto& d) { return pictured<TagLib::RIFF::WAV::File>(d, SF_FORMAT_WAV, "in.wav"); }, "flac",
     {"TITLE=Pictured side"}, {}, {}, 1},
    {"PictureAiffToFlac", [](auto& d) { return pictured<TagLib::RIFF::AIFF::File>(d, SF_FORMAT_AIFF, "in.aiff"); },
     "flac", {"TITLE=Pictured side"}, {}, {}, 1},
    {"PictureFlacToW64IsNamed", flacwithpicture, "w64", {}, {}, {"picture", "left out"}},
    {"OggFlacToFlac", oggflac, "flac", {"TITLE=Ogg side", "ARTIST=Ogg band"}, {}, {}},
    {"Id3PrefixedFlacToFlac", id3prefixedflac, "flac", {"TITLE=Side B", "ALBUM=Quadradisc", "ARTIST=The Band"},
     {"TITLE=older"}, {}},
    // Pipes: the tags before the audio come through; those after it are named.
    {"PipedInfoToFlac", [](auto& d) { return wavwith(d, infochunk({{"INAM", "piped"}, {"IPRT", "2"}}), ""); }, "flac",
     {"TITLE=piped", "TRACKNUMBER=2"}, {}, {}, 0, true},
    {"PipedTagsAfterTheAudioAreNamed", [](auto& d) { return wavwith(d, "", infochunk({{"INAM", "late"}})); }, "flac",
     {}, {"TITLE="}, {"pipe", "tags", "left out"}, 0, true},
    // Wave64 keeps INFO in its list chunk, before or after the audio.
    {"W64InfoToFlac", [](auto& d) { return w64with(d, w64list({{"INAM", "w64 side"}}), w64list({{"IART", "late band"}})); },
     "flac", {"TITLE=w64 side", "ARTIST=late band"}, {}, {}},
    {"PipedW64InfoToWav", [](auto& d) { return w64with(d, w64list({{"INAM", "w64 side"}, {"IPRT", "4"}}), ""); }, "wav",
     {"INAM=w64 side", "IPRT=4"}, {}, {}, 0, true},
    {"PipedW64TagsAfterTheAudioAreNamed", [](auto& d) { return w64with(d, "", w64list({{"INAM", "late"}})); }, "flac",
     {}, {"TITLE="}, {"pipe", "list", "left out"}, 0, true},
    {"PipedCompressedAifcGoesToLibsndfile",
     [](auto& d) {
         // Has no tags: what counts is that the decoder takes u-law audio from a pipe, warns of
         // nothing and still writes its ENCODER tag.
         writeaudio(d / "in.aifc", {.format = SF_FORMAT_AIFF | SF_FORMAT_ULAW}, cd4samples(frames));
         return d / "in.aifc";
     },
     "flac", {}, {}, {}, 0, true},
    {"PipedAiffTextToFlac",
     [](auto& d) { return aiffwith(d, aifftext("NAME", "aiff side") + aifftext("AUTH", "the band") + aifftext("ANNO", "odd"), ""); },
     "flac", {"TITLE=aiff side", "ARTIST=the band", "COMMENT=odd"}, {}, {}, 0, true},
    {"PipedAiffTextToWav", [](auto& d) { return aiffwith(d, aifftext("NAME", "aiff side") + aifftext("(c) ", "1974"), ""); },
     "wav", {"INAM=aiff side", "ICOP=1974"}, {}, {}, 0, true},
    {"PipedAiffTagsAfterTheAudioAreNamed",
     [](auto& d) { return pictured<TagLib::RIFF::AIFF::File>(d, SF_FORMAT_AIFF, "in.aiff"); }, "flac", {}, {"TITLE="},
     {"pipe", "ID3 ", "left out"}, 0, true},
    {"PipedAiffTextAfterTheAudioIsNamed", [](auto& d) { return aiffwith(d, "", aifftext("NAME", "late")); }, "flac", {},
     {"TITLE="}, {"pipe", "NAME", "left out"}, 0, true},
};

class decodetagcases : public ::testing::TestWithParam<tagcase> {};

TEST_P(decodetagcases, EveryTagReachesTheOutputOrIsNamed)
{
    const tagcase& c = GetParam();
    scratchdir dir;
    const fs::path input = c.input(dir);
    const fs::path output = dir / fmt::format("out.{}", c.output);
    // With sh -c, the first argument after the script is $0, so the decoder is $0, the input $1
    // and the output $2. The pipeline's status is that of its last command, the decoder, and cat
    // keeps the input from being seekable.
    const runresult result =
        c.piped ? runprogram("/bin/sh", {"-c", "cat \"$1\" | \"$0\" -q /dev/stdin \"$2\"", ZELVANE_DECODE_PATH, input, output})
                : rundecode({"-q", input, output});

    ASSERT_EQ(result.exitstatus, 0) << result.err;
    for (const std::string& w : c.warnings) EXPECT_NE(result.err.find(w), std::string::npos) << w << " not in: " << result.err;
    if (c.warnings.empty()) {
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    }
    // A W64 output is not read back: the empty result passes the checks below because its case
    // expects no tags and no pictures, only the warning.
    const readback back = std::string(c.output) == "flac" ? readflac(output)
                          : std::string(c.output) == "wav" ? readwav(output)
                                                           : readback{};
    EXPECT_EQ(back.problem, "");
    for (const std::string& e : c.expected) {
        // Cut to 60 characters, as an entry can be a megabyte long.
        EXPECT_TRUE(back.found.count(e)) << e.substr(0, 60) << " not among the output's tags";
    }
    for (const std::string& prefix : c.absent) {
        // rfind from position 0 can match only at the start, so this is a test for the prefix.
        for (const std::string& e : back.found) EXPECT_NE(e.rfind(prefix, 0), 0u) << e.substr(0, 60);
    }
    EXPECT_EQ(back.pictures, c.pictures);
    if (std::string(c.output) == "flac") {
        EXPECT_TRUE(std::any_of(back.found.begin(), back.found.end(),
                                [](const std::string& e) { return e.rfind("ENCODER=zelvane-decode ", 0) == 0; }));
    }
    // A successful run must also have removed or renamed its temporary files.
    EXPECT_TRUE(dir.leftovers().empty());
}

// gtest allows only letters, digits and underscores in these names and wants them unique, which
// every new case's name has to respect.
INSTANTIATE_TEST_SUITE_P(archives, decodetagcases, ::testing::ValuesIn(tagcases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::testing
