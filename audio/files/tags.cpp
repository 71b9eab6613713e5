/*
 * Recognises a container by its first bytes and collects its tag texts and pictures into one
 * tagset. readtags() opens a file and readheadtags() takes bytes already in memory. Both wrap
 * their source in a byteread, so the RIFF-family, AIFF and Wave64 chunk walkers serve either one.
 * FLAC goes through libFLAC's metadata callback instead, and AIFF is also read through libsndfile.
 * Where two sources overlap, addmissing() merges them, and the set passed first wins on texts.
 * Text that had to be converted is collected by name during a walk and reported in a single
 * warning after it.
 */
#include "audio/files/tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "audio/files/id3tags.h"
#include "audio/files/infotags.h"
#include "audio/files/tagnames.h"
#include "audio/files/tagtext.h"

namespace zelvane {

namespace {

namespace fs = std::filesystem;

// A tag chunk larger than this is not read into memory (no tag is that large;
// such a size is damage).
constexpr std::uint64_t largesttagchunk = 256u << 20;

std::string uppercase(std::string name)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char holding a byte above 0x7F may be.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// The comparison is exact, so both sides must already be upper-case; onmetadata() passes its names
// through uppercase() for this.
bool has(const std::vector<tag>& tags, const std::string& name)
{
    return std::any_of(tags.begin(), tags.end(), [&](const tag& t) { return t.name == name; });
}

// `extra`'s texts of names `tags` does not hold already, and its pictures.
void addmissing(tagset& tags, tagset extra)
{
    // The check runs against a copy taken before anything is added. Two ARTIST texts in `extra`
    // are thus both kept when `tags` had none; checking the growing list would drop the second.
    const std::vector<tag> before = tags.texts;
    for (tag& t : extra.texts) {
        if (!has(before, t.name)) tags.texts.push_back(std::move(t));
    }
    // Pictures are appended without comparison, so one present in both sets appears twice.
    for (picture& p : extra.pictures) tags.pictures.push_back(std::move(p));
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// An empty `warn` tests false, so callers may pass the default and get the tags without any
// messages.
void warnlatin1(const tagwarning& warn, const fs::path& file, const std::vector<std::string>& names)
{
    if (warn && !names.empty()) {
        warn(fmt::format("{}: the text of {} is not UTF-8; it is read as Latin-1", file.string(), joined(names)));
    }
}

// The bytes of a file or of a pipe's head, read where asked.
using byteread = std::function<bool(std::uint64_t at, void* into, std::size_t n)>;

// The buffer is allocated before the read is tried, so callers first limit `n` to the bytes
// present and to largesttagchunk. A failed read gives an empty vector, which is how a caller sees
// it.
std::vector<std::byte> readbytes(const byteread& read, std::uint64_t at, std::uint64_t n)
{
    std::vector<std::byte> bytes(n);
    if (!read(at, bytes.data(), bytes.size())) return {};
    return bytes;
}

// Starts at the last byte, the most significant one, and shifts the others in below it: 34 12 00
// 00 gives 0x1234.
std::uint64_t le(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// AIFF chunk lengths are big-endian: 00 00 01 02 gives 258. The first byte is widened before its
// shift because 24 places could reach the sign bit of an int.
std::uint64_t be32(const unsigned char* p)
{
    return static_cast<std::uint64_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Every LIST/INFO chunk and the first ID3v2 chunk of a RIFF, RF64 or AIFF
// file of `size` bytes, wherever they are: before the audio, after it, or
// both.
tagset rifftags(const fs::path& file, const byteread& read, std::uint64_t size, const tagwarning& warn)
{
    tagset info, id3;
    std::array<unsigned char, 12> head{};
    if (size < 12 || !read(0, head.data(), head.size())) return {};
    const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0 || std::memcmp(head.data(), "BW64", 4) == 0;
    const bool aiff = std::memcmp(head.data(), "FORM", 4) == 0;
    // The real length of an RF64 data chunk, whose own 32-bit field can only hold 0xFFFFFFFF as a
    // marker. The ds64 chunk has to come before the data chunk for it to be known in time.
    std::uint64_t ds64data = 0;
    std::vector<std::string> latin1, toolarge;
    bool id3found = false;
    // Chunks start after the 12-byte form header. The loop needs a whole 8-byte chunk header
    // inside `size`, which also keeps every `size - payload` below from wrapping.
    for (std::uint64_t at = 12; at + 8 <= size;) {
        std::array<unsigned char, 8> h{};
        if (!read(at, h.data(), h.size())) break;
        const std::string id(reinterpret_cast<const char*>(h.data()), 4);
        // Chunk IDs are printable ASCII. Anything else means the walk has lost the chunk
        // boundaries, so it stops and keeps what was found so far.
        if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) break;
        std::uint64_t length = aiff ? be32(h.data() + 4) : le(h.data() + 4, 4);
        const std::uint64_t payload = at + 8;
        if (id == "ds64" && rf64 && length >= 24) {
            std::array<unsigned char, 16> sizes{};
            // The 64-bit data size is the second field of ds64, after the 64-bit RIFF size, hence
            // the offset of 8.
            if (read(payload, sizes.data(), sizes.size())) ds64data = le(sizes.data() + 8, 8);
        } else if (id == "data" && rf64 && length == 0xFFFFFFFF) {
            length = ds64data;
        } else if (const auto text = std::find_if(aifftextchunks.begin(), aifftextchunks.end(),
                                                  [&](const auto& c) { return c.first == id; });
                   aiff && text != aifftextchunks.end() && length > 0 && length <= largesttagchunk) {
            // A chunk that claims more than the source holds is read up to the end. If the read
            // still fails, `bytes` and so `value` are empty and nothing is added.
            const auto bytes = readbytes(read, payload, std::min(length, size - payload));
            bool changed = false;
            std::string value = asutf8(beforenul(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), changed);
            if (changed) latin1.push_back(id);
            if (!value.empty()) info.texts.push_back({std::string(text->second), std::move(value)});
        } else if (((id == "LIST" && !aiff) || id == "id3 " || id == "ID3 ") && length > 0) {
            // Clipped before the size check, so a damaged length in a small file is not reported
            // as a huge chunk; only bytes really present count.
            const std::uint64_t n = std::min(length, size - payload);
            if (n > largesttagchunk) {
                toolarge.push_back(id);
            } else if (id == "LIST") {
                const auto bytes = readbytes(read, payload, n);
                for (tag& t : parseinfo(bytes, latin1)) info.texts.push_back(std::move(t));
            } else if (!id3found) {
                // Set before parsing, so later ID3v2 chunks are ignored even when the first yields
                // nothing.
                id3found = true;
                id3 = parseid3(readbytes(read, payload, n));
            }
        }
        // Chunks are padded to an even length that the length field leaves out. One at 12 with
        // length 5 has its payload at 20 and its successor at 26, not 25. An audio chunk running
        // past a pipe's head puts `at` beyond `size` and ends the loop.
        at = payload + length + (length & 1);
    }
    warnlatin1(warn, file, latin1);
    if (warn && !toolarge.empty()) {
        warn(fmt::format("{}: its {} chunk is larger than {} MiB, which no tag is; its tags are left out", file.string(),
                         joined(toolarge), largesttagchunk >> 20));
    }
    // The ID3v2 chunk wins where both give a name.
    addmissing(id3, std::move(info));
    return id3;
}

// Every Wave64 list chunk holding INFO, wherever it is (Wave64 names its
// chunks by GUID; this is the one its definition gives for RIFF's LIST).
tagset w64tags(const fs::path& file, const byteread& read, std::uint64_t size, const tagwarning& warn)
{
    static constexpr std::array<unsigned char, 16> listguid{'l', 'i', 's', 't', 0x2F, 0x91, 0xCF, 0x11,
                                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    constexpr std::uint64_t headerbytes = 24, first = 40;  // the riff GUID, its size, the wave GUID
    tagset tags;
    std::vector<std::string> latin1;
    bool toolarge = false;
    for (std::uint64_t at = first; at + headerbytes <= size;) {
        std::array<unsigned char, headerbytes> h{};
        if (!read(at, h.data(), h.size())) break;
        const std::uint64_t length = le(h.data() + 16, 8);  // with its header
        if (length < headerbytes) break;                     // a placeholder: nothing after it can be found
        if (std::equal(listguid.begin(), listguid.end(), h.begin())) {
            // Wave64 lengths include the 24-byte header, so it is taken off to get the payload.
            // Neither operand of min() can be below 24 here, since the loop condition and the
            // check above ensure it.
            const std::uint64_t n = std::min(length, size - at) - headerbytes;
            if (n > largesttagchunk) {
                toolarge = true;
            } else {
                for (tag& t : parseinfo(readbytes(read, at + headerbytes, n), latin1)) tags.texts.push_back(std::move(t));
            }
        }
        // Nothing can follow a chunk that runs past the end. Stopping here also keeps the rounding
        // and addition below from overflowing.
        if (length > size - at) break;
        // Wave64 chunks start on 8-byte boundaries, with the padding left out of the length: 30
        // gives 37 / 8 * 8 = 32.
        at += (length + 7) / 8 * 8;
    }
    warnlatin1(warn, file, latin1);
    if (warn && toolarge) {
        warn(fmt::format("{}: its list chunk is larger than {} MiB, which no tag is; its tags are left out",
                         file.string(), largesttagchunk >> 20));
    }
    return tags;
}

// Vorbis comments and pictures of native FLAC, Ogg FLAC, and FLAC behind an
// ID3v2 tag (libFLAC skips it).
struct flacmetadata {
    tagset tags;
    std::vector<std::string> latin1;
    std::vector<std::string> nameless;

    // libFLAC calls this for each metadata block it was told to report, with `self` being the
    // pointer given to init in flactags(). The block belongs to the decoder and is valid only
    // during the call, so everything kept is copied.
    static void onmetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
    {
        auto& me = *static_cast<flacmetadata*>(self);
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const auto& comments = block->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
                // Built from the stored length, so the value may hold NUL bytes without being cut.
                const std::string_view entry(reinterpret_cast<const char*>(comments.comments[i].entry),
                                             comments.comments[i].length);
                const auto equals = entry.find('=');
                if (equals == std::string::npos || equals == 0) {
                    // Only the first 40 bytes are kept, as they serve just to identify the entry
                    // in the warning.
                    me.nameless.emplace_back(entry.substr(0, 40));
                    continue;
                }
                // One flag covers both name and value, so a comment with Latin-1 in both is listed
                // once.
                bool changed = false;
                // Vorbis comment names are case-insensitive; a single spelling lets "Artist" and
                // "ARTIST" match when sets are merged.
                std::string name = uppercase(std::string(entry.substr(0, equals)));
                std::string value = asutf8(entry.substr(equals + 1), changed);
                name = asutf8(name, changed);
                if (changed) me.latin1.push_back(name);
                me.tags.texts.push_back({std::move(name), std::move(value)});
            }
        } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
            const auto& p = block->data.picture;
            picture out;
            out.type = static_cast<std::uint32_t>(p.type);
            out.mime = p.mime_type ? p.mime_type : "";
            bool changed = false;
            out.description = p.description ? asutf8(reinterpret_cast<const char*>(p.description), changed) : "";
            out.width = p.width, out.height = p.height, out.depth = p.depth, out.colors = p.colors;
            const auto* data = reinterpret_cast<const std::byte*>(p.data);
            out.data.assign(data, data + p.data_length);
            me.tags.pictures.push_back(std::move(out));
        }
    }
};

tagset flactags(const fs::path& file, bool ogg, bool id3prefix, const tagwarning& warn)
{
    // Declared before the decoder, so it is destroyed after it and the callback's pointer stays
    // valid throughout.
    flacmetadata found;
    struct deletedecoder {
        void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
    };
    const std::unique_ptr<FLAC__StreamDecoder, deletedecoder> decoder(FLAC__stream_decoder_new());
    if (!decoder) throw std::bad_alloc();
    // By default libFLAC reports only STREAMINFO, so both block types must be asked for before
    // init.
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_PICTURE);
    // libFLAC demands a write callback, but decoding stops at the end of the metadata. Aborting
    // ensures that no audio is decoded if a frame is reached after all.
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    const auto init = ogg ? FLAC__stream_decoder_init_ogg_file : FLAC__stream_decoder_init_file;
    // If init fails, `found` stays empty and no message is given.
    if (init(decoder.get(), file.c_str(), write, flacmetadata::onmetadata, error, &found) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
        FLAC__stream_decoder_finish(decoder.get());
    }
    warnlatin1(warn, file, found.latin1);
    if (warn && !found.nameless.empty()) {
        std::string entries;
        for (const std::string& e : found.nameless) entries += fmt::format("{}\"{}\"", entries.empty() ? "" : ", ", e);
        warn(fmt::format("{}: {} of its Vorbis comments have no NAME= and are left out: {}", file.string(),
                         found.nameless.size(), entries));
    }
    if (id3prefix) {
        // The ID3v2 tag in front: its frames where the Vorbis comments have
        // no such name.
        std::array<unsigned char, 10> head{};
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (f) {
            if (std::fread(head.data(), 1, head.size(), f) == head.size()) {
                // The size is four 7-bit bytes, high bit unused, and leaves out the 10-byte header
                // and the optional 10-byte footer flagged by 0x10. Size bytes 00 00 02 01 mean 2 *
                // 128 + 1 = 257, so 267 bytes are read without a footer.
                const std::uint64_t size = 10 + ((head[6] & 0x7Fu) << 21 | (head[7] & 0x7Fu) << 14 |
                                                 (head[8] & 0x7Fu) << 7 | (head[9] & 0x7Fu)) +
                                           ((head[5] & 0x10) ? 10 : 0);
                std::vector<std::byte> bytes(std::min<std::uint64_t>(size, largesttagchunk));
                std::memcpy(bytes.data(), head.data(), head.size());
                const std::size_t rest = bytes.size() - head.size();
                // A file that ends before the expected bytes adds nothing from this tag.
                if (std::fread(bytes.data() + head.size(), 1, rest, f) == rest) addmissing(found.tags, parseid3(bytes));
            }
            std::fclose(f);
        }
    }
    return std::move(found.tags);
}

// What libsndfile reads: AIFF's text chunks, and whatever else it knows.
tagset sndfiletags(const fs::path& file)
{
    tagset tags;
    // libsndfile requires a zeroed format field when opening for reading.
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return tags;
    for (const auto& [type, name] : sndfilestringnames) {
        if (const char* value = sf_get_string(sound, type); value && *value) {
            // Required by asutf8() but not looked at: a Latin-1 conversion here gives no warning.
            bool changed = false;
            tags.texts.push_back({std::string(name), asutf8(value, changed)});
        }
    }
    sf_close(sound);
    return tags;
}

}  // namespace

tagset readtags(const fs::path& input, const tagwarning& warn)
{
    std::error_code error;
    // Only regular files are opened, since opening a pipe could block and reading it would take
    // bytes from the audio reader. The error_code overload reports a missing file as false instead
    // of throwing.
    if (!fs::is_regular_file(input, error)) return {};
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::array<unsigned char, 34> head{};
    // Twelve bytes are enough for the RIFF and FORM checks. When the file is shorter than 34
    // bytes, the rest of `head` stays zero and matches no signature.
    const bool ok = fstat(fd, &st) == 0 && ::pread(fd, head.data(), head.size(), 0) >= 12;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // pread() leaves the descriptor's position alone, so chunks can be read in any order. A short
    // read counts as failure.
    const byteread read = [fd](std::uint64_t at, void* into, std::size_t n) {
        return ::pread(fd, into, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    };
    tagset tags;
    const auto is = [&](std::size_t at, const char* magic) { return std::memcmp(head.data() + at, magic, 4) == 0; };
    if (!ok) {
    } else if (is(0, "fLaC") || (is(0, "OggS") && std::memcmp(head.data() + 28, "\x7F" "FLAC", 5) == 0) ||
               std::memcmp(head.data(), "ID3", 3) == 0) {
        tags = flactags(input, is(0, "OggS"), std::memcmp(head.data(), "ID3", 3) == 0, warn);
    } else if ((is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE")) {
        tags = rifftags(input, read, size, warn);
    } else if (is(0, "riff") && size >= 40 && read(24, head.data() + 24, 4) && is(24, "wave")) {
        tags = w64tags(input, read, size, warn);
    } else if (is(0, "FORM")) {
        // The ID3 chunk wins over AIFF's own text chunks.
        tags = rifftags(input, read, size, warn);
        // rifftags() has already taken the text chunks, so this adds only names it did not find.
        addmissing(tags, sndfiletags(input));
    }
    ::close(fd);
    return tags;
}

// `input` is never opened here; it only names the source in warnings.
tagset readheadtags(const fs::path& input, std::span<const std::byte> head, const tagwarning& warn)
{
    const bool aiff = head.size() >= 12 && std::memcmp(head.data(), "FORM", 4) == 0;
    const bool w64 = head.size() >= 40 && std::memcmp(head.data(), "riff", 4) == 0 &&
                     std::memcmp(head.data() + 24, "wave", 4) == 0;
    if (head.size() < 12 || (std::memcmp(head.data() + 8, "WAVE", 4) != 0 && !aiff && !w64)) return {};
    const byteread read = [head](std::uint64_t at, void* into, std::size_t n) {
        // The walkers see the head as a file of head.size() bytes, and a request reaching past it
        // fails as a short pread() does in readtags().
        if (at + n > head.size()) return false;
        std::memcpy(into, head.data() + at, n);
        return true;
    };
    return w64 ? w64tags(input, read, head.size(), warn) : rifftags(input, read, head.size(), warn);
}

}  // namespace zelvane
