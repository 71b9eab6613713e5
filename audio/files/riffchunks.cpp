#include "audio/files/riffchunks.h"

#include <unistd.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

namespace zelvane {

namespace {

constexpr std::uint32_t sizeunknown32 = 0xFFFFFFFF;  // RF64: the size is in ds64

// Wave64 names chunks by GUID; the first four bytes spell the name, the rest
// is the same for every chunk but the outer "riff".
constexpr std::array<unsigned char, 12> w64riffrest = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                                       0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 12> w64chunkrest = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                        0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// A file's bytes, or a pipe's head held in memory.
class bytereader {
public:
    explicit bytereader(int fd) : fd(fd) {}
    explicit bytereader(std::span<const std::byte> memory) : memory(memory) {}
    // Exactly `n` bytes at `offset`, or false.
    bool read(std::uint64_t offset, void* into, std::size_t n) const
    {
        if (fd < 0) {
            if (offset > memory.size() || n > memory.size() - offset) return false;
            std::memcpy(into, memory.data() + offset, n);
            return true;
        }
        auto* out = static_cast<char*>(into);
        while (n > 0) {
            const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd = -1;
    std::span<const std::byte> memory;
};

std::uint64_t number(const unsigned char* p, std::size_t bytes, bool bigendian)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t at = bigendian ? i : bytes - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

void putnumber(std::vector<std::byte>& out, std::uint64_t v, std::size_t bytes, bool bigendian)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t shift = 8 * (bigendian ? bytes - 1 - i : i);
        out.push_back(static_cast<std::byte>(v >> shift));
    }
}

void putid(std::vector<std::byte>& out, std::string_view id)
{
    for (const char c : id) out.push_back(static_cast<std::byte>(c));
}

bool sameid(const unsigned char* p, std::string_view id)
{
    return std::memcmp(p, id.data(), 4) == 0;
}

// How one container lays out its chunk headers.
struct chunkform {
    std::uint64_t first;        // where the first chunk starts
    std::size_t headerbytes;    // id and size
    std::uint64_t align;        // chunks start at multiples of this
    bool bigendian;
    bool sizeincludesheader;
};

constexpr chunkform riffform{12, 8, 2, false, false};
constexpr chunkform rifxform{12, 8, 2, true, false};
constexpr chunkform w64form{40, 24, 8, false, true};

struct chunkheader {
    std::array<unsigned char, 24> bytes{};
    std::uint64_t at = 0;
    std::uint64_t payload = 0;  // where its content starts
    std::uint64_t size = 0;     // of its content
    bool named = true;          // Wave64: the GUID is that of a standard chunk, not only its first bytes
    bool is(std::string_view id) const { return named && sameid(bytes.data(), id); }
};

// A chunk header at `at`, if four printable characters name it there (for
// Wave64, the first four bytes of its GUID).
std::optional<chunkheader> chunkat(const bytereader& file, const chunkform& form, std::uint64_t at,
                                   std::uint64_t filesize)
{
    chunkheader h;
    h.at = at;
    if (at + form.headerbytes > filesize || !file.read(at, h.bytes.data(), form.headerbytes)) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (h.bytes[i] < 0x20 || h.bytes[i] > 0x7E) return std::nullopt;
    h.payload = at + form.headerbytes;
    if (form.sizeincludesheader) {
        const std::uint64_t whole = number(h.bytes.data() + 16, 8, false);
        // A size of 0 (a recorder that never came back to it) counts as none.
        h.size = whole > form.headerbytes ? whole - form.headerbytes : 0;
        h.named = std::equal(w64chunkrest.begin(), w64chunkrest.end(), h.bytes.data() + 4);
    } else {
        h.size = number(h.bytes.data() + 4, 4, form.bigendian);
    }
    return h;
}

// Where the chunk after `h` starts: after its pad, or, when a whole chunk
// starts where the pad should be, there.
std::uint64_t nextchunk(const bytereader& file, const chunkform& form, const chunkheader& h, std::uint64_t filesize,
                        bool& padmissing)
{
    const std::uint64_t end = h.payload + h.size;
    const std::uint64_t padded = (end + form.align - 1) / form.align * form.align;
    const auto whole = [&](std::uint64_t at) {
        const auto h = chunkat(file, form, at, filesize);
        // (0xFFFFFFFF: RF64's "see ds64")
        return h && (h->payload + h->size <= filesize || (!form.sizeincludesheader && h->size == sizeunknown32));
    };
    // A pad byte is 0; a chunk's first letter where it should be is a pad left out.
    std::array<unsigned char, 1> pad{};
    const bool padzero = file.read(end, pad.data(), 1) && pad[0] == 0;
    if (padded != end && (!padzero || !whole(padded)) && whole(end)) {
        padmissing = true;
        return end;
    }
    return padded;
}

// Fills channels, rate and blockalign from the format payload; a block align
// that PCM or floating-point samples cannot have is the refusal.
bool readformat(chunklayout& layout, bool bigendian)
{
    if (layout.format.size() < 16) {
        layout.refusal = "its format chunk is too short to describe the audio";
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(layout.format.data());
    const auto tag = number(p, 2, bigendian);
    layout.channels = static_cast<int>(number(p + 2, 2, bigendian));
    layout.rate = static_cast<int>(number(p + 4, 4, bigendian) & 0x7FFFFFFF);
    layout.blockalign = static_cast<int>(number(p + 12, 2, bigendian));
    const auto bits = number(p + 14, 2, bigendian);
    // WAVE_FORMAT_EXTENSIBLE names its samples in the first two bytes of its sub-format GUID.
    const auto sampletag = tag == 0xFFFE && layout.format.size() >= 26 ? number(p + 24, 2, bigendian) : tag;
    if (layout.channels <= 0) {
        layout.refusal = "its format chunk gives 0 channels";
        return false;
    }
    const bool plainsamples = sampletag == 1 || sampletag == 3;  // PCM, IEEE float
    const auto expected = static_cast<std::uint64_t>(layout.channels) * ((bits + 7) / 8);
    if (plainsamples && bits > 0 && static_cast<std::uint64_t>(layout.blockalign) != expected) {
        layout.refusal = fmt::format("its format chunk gives a block align of {} bytes, but {} channel{} of {}-bit "
                                     "samples take {} bytes a frame",
                                     layout.blockalign, layout.channels, layout.channels == 1 ? "" : "s", bits,
                                     expected);
        return false;
    }
    if (layout.blockalign <= 0) {
        layout.refusal = "its format chunk gives a block align of 0 bytes";
        return false;
    }
    return true;
}

// The audio's extent once the first data chunk's header is found.
void measuredata(chunklayout& layout, const bytereader& file, const chunkform& form)
{
    const std::uint64_t room = layout.filesize - layout.dataoffset;
    layout.founddata = std::min(layout.declareddata, room);
    layout.datacut = layout.declareddata > room;
    if (layout.declareddata == 0 && room > 0 && !chunkat(file, form, layout.dataoffset, layout.filesize)) {
        // A data chunk may truly be empty and have other chunks after it; a
        // recorder that never came back to fill in the size has audio there.
        layout.datasizeunset = true;
        layout.founddata = room;
    }
    if ((layout.kind == riffkind::riff || layout.kind == riffkind::rifx) && room > 0xFFFFFFFFull &&
        layout.declareddata < room) {
        // A RIFF size field cannot count past 4 GiB: a recorder that wrote on
        // regardless leaves a size that is wrapped or stuck at its maximum,
        // with the rest of the audio after it rather than another chunk.
        const std::uint64_t after = layout.dataoffset + layout.declareddata + (layout.declareddata & 1);
        if (!chunkat(file, form, after, layout.filesize)) {
            layout.datasizetoosmall = true;
            layout.founddata = room;
        }
    }
    layout.filecut = layout.declaredfile > layout.filesize;
}

// RF64 keeps its large sizes in ds64; a chunk's own size of 0xFFFFFFFF says
// "see there". A file whose two sizes differ is read by the one that holds.
void rf64datasize(chunklayout& layout, const chunkheader& data, std::optional<std::uint64_t> ds64data)
{
    if (data.size == sizeunknown32) {
        layout.declareddata = ds64data.value_or(0);
        return;
    }
    layout.declareddata = data.size;
    if (ds64data && *ds64data != data.size) {
        layout.sizesdisagree = true;
        layout.notes.push_back(fmt::format("its ds64 chunk gives the audio's size as {} bytes, its data chunk as {}; "
                                           "reading by the data chunk",
                                           *ds64data, data.size));
    }
}

// A chunk after the audio that the file ends inside: its name (a Wave64
// GUID's first four bytes), where it is and the size it claims.
void notecutchunk(chunklayout& layout, const chunkheader& h)
{
    layout.cutchunkoffset = h.at;
    layout.cutchunkid.assign(reinterpret_cast<const char*>(h.bytes.data()), 4);
    layout.cutchunksize = h.size;
}

constexpr int maxchunks = 100000;  // a file of nothing but tiny chunks is not walked for ever

std::optional<chunklayout> readchunks(const bytereader& file, chunklayout layout, const chunkform& form)
{
    std::optional<std::uint64_t> ds64data, ds64frames;
    bool founddata = false;
    std::uint64_t at = form.first;
    bool stoppedatnonchunk = false;
    for (int count = 0; count < maxchunks && at < layout.filesize; ++count) {
        const auto h = chunkat(file, form, at, layout.filesize);
        if (!h) {
            stoppedatnonchunk = true;
            break;
        }
        if (h->is("ds64") && layout.kind == riffkind::rf64 && h->size >= 24) {
            std::array<unsigned char, 24> sizes{};
            if (!file.read(h->payload, sizes.data(), sizes.size())) break;
            layout.declaredfile = number(sizes.data(), 8, false) + 8;
            ds64data = number(sizes.data() + 8, 8, false);
            ds64frames = number(sizes.data() + 16, 8, false);
        } else if (h->is("fmt ") && layout.format.empty()) {
            const std::uint64_t n = std::min<std::uint64_t>(h->size, 4096);
            layout.format.resize(n);
            if (!file.read(h->payload, layout.format.data(), n)) return std::nullopt;
            if (!readformat(layout, form.bigendian)) return layout;
            layout.formatafterdata = founddata;
        } else if (h->is("fmt ")) {
            ++layout.extraformats;
        } else if (h->is("data") && !founddata) {
            founddata = true;
            layout.dataoffset = h->payload;
            if (layout.kind == riffkind::rf64) {
                rf64datasize(layout, *h, ds64data);
            } else {
                layout.declareddata = h->size;
            }
            // A size past the end: the audio runs to the end (see measuredata).
            if (layout.dataoffset + layout.declareddata > layout.filesize) break;
            chunkheader audio = *h;
            audio.size = layout.declareddata;
            at = nextchunk(file, form, audio, layout.filesize, layout.padmissing);
            continue;
        } else if (h->is("data")) {
            layout.extradata += std::min(h->size, layout.filesize - h->payload);
        }
        if (h->payload + h->size > layout.filesize) {  // a chunk cut off at the end
            if (founddata) notecutchunk(layout, *h);
            break;
        }
        at = nextchunk(file, form, *h, layout.filesize, layout.padmissing);
    }
    if (!founddata) {
        layout.refusal = "has no audio (no data chunk)";
        return layout;
    }
    if (layout.format.empty()) {
        layout.refusal = "has no format chunk: what its audio is cannot be known";
        return layout;
    }
    measuredata(layout, file, form);
    if (stoppedatnonchunk && !layout.damaged() && at > layout.dataoffset &&
        layout.filesize - at >= form.align) {
        layout.trailingoffset = at;
    }
    if (ds64frames && *ds64frames != 0 && !layout.damaged() && *ds64frames != layout.wholeframes()) {
        layout.sizesdisagree = true;
        layout.notes.push_back(fmt::format("its ds64 chunk gives {} frames, but its audio's size holds {}; "
                                           "reading by the size",
                                           *ds64frames, layout.wholeframes()));
    } else if (ds64frames && *ds64frames == 0) {
        layout.sizesdisagree = true;  // legal, but libsndfile would read no frames
    }
    return layout;
}


// AIFF's 80-bit extended float, as COMM gives the rate.
int extendedrate(const unsigned char* p)
{
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    const std::uint64_t mantissa = number(p + 2, 8, true);
    if (exponent <= -64 || exponent >= 0) return 0;  // no rate a sound file has
    return static_cast<int>(mantissa >> -exponent);
}

// Sample kinds of AIFF-C that are plain samples (the rest is compressed).
bool plainaifc(std::string_view compression)
{
    for (const std::string_view kind : {"NONE", "sowt", "twos", "in24", "in32", "42ni", "fl32", "FL32", "fl64", "FL64",
                                        "raw "}) {
        if (kind == compression) return true;
    }
    return false;
}

std::optional<chunklayout> readaiff(const bytereader& file, chunklayout layout, bool aifc)
{
    const chunkform form{12, 8, 2, true, false};
    std::optional<std::uint64_t> commframes;
    bool founddata = false;
    std::uint64_t at = form.first, ssndsize = 0;
    bool stoppedatnonchunk = false;
    for (int count = 0; count < maxchunks && at < layout.filesize; ++count) {
        const auto h = chunkat(file, form, at, layout.filesize);
        if (!h) {
            stoppedatnonchunk = true;
            break;
        }
        if (h->is("COMM") && layout.format.empty()) {
            const std::uint64_t n = std::min<std::uint64_t>(h->size, 4096);
            layout.format.resize(n);
            if (n < 18 || !file.read(h->payload, layout.format.data(), n)) return std::nullopt;
            const auto* p = reinterpret_cast<const unsigned char*>(layout.format.data());
            if (aifc && (n < 22 || !plainaifc(std::string_view(reinterpret_cast<const char*>(p + 18), 4)))) {
                return std::nullopt;  // compressed: libsndfile's to read
            }
            layout.channels = static_cast<int>(number(p, 2, true));
            commframes = number(p + 2, 4, true);
            const auto bits = number(p + 6, 2, true);
            layout.rate = extendedrate(p + 8);
            layout.blockalign = layout.channels * static_cast<int>((bits + 7) / 8);
            if (layout.channels <= 0 || layout.blockalign <= 0) {
                layout.refusal = "its COMM chunk gives no channels or no sample size";
                return layout;
            }
            layout.formatafterdata = founddata;
        } else if (h->is("COMM")) {
            ++layout.extraformats;
        } else if (h->is("SSND") && !founddata) {
            founddata = true;
            std::array<unsigned char, 8> offsets{};
            ssndsize = h->size;
            if (h->size < 8 || !file.read(h->payload, offsets.data(), offsets.size())) {
                layout.dataoffset = h->payload + std::min<std::uint64_t>(h->size, 8);
                layout.declareddata = 0;
            } else {
                const std::uint64_t offset = number(offsets.data(), 4, true);
                const std::uint64_t room = std::min(h->size, layout.filesize - h->payload) - 8;
                layout.badoffset = offset > room;
                layout.dataoffset = h->payload + 8 + (layout.badoffset ? 0 : offset);
                layout.declareddata = h->size - 8 - (layout.badoffset ? 0 : std::min(offset, h->size - 8));
            }
            if (h->payload + h->size > layout.filesize) break;
            at = nextchunk(file, form, *h, layout.filesize, layout.padmissing);
            continue;
        } else if (h->is("SSND")) {
            layout.extradata += std::min(h->size, layout.filesize - h->payload);
        }
        if (h->payload + h->size > layout.filesize) {
            if (founddata) notecutchunk(layout, *h);
            break;
        }
        at = nextchunk(file, form, *h, layout.filesize, layout.padmissing);
    }
    if (!founddata) {
        layout.refusal = "has no audio (no SSND chunk)";
        return layout;
    }
    if (layout.format.empty()) {
        layout.refusal = "has no COMM chunk: what its audio is cannot be known";
        return layout;
    }
    measuredata(layout, file, form);
    layout.datasizeunset = false;  // an SSND of size 0 is no recorder's placeholder
    if (ssndsize == 0) layout.founddata = 0;
    if (stoppedatnonchunk && !layout.damaged() && at > layout.dataoffset && layout.filesize - at >= form.align) {
        layout.trailingoffset = at;
    }
    if (commframes && !layout.damaged() && *commframes != layout.wholeframes()) {
        layout.sizesdisagree = true;
        layout.notes.push_back(fmt::format("its COMM chunk gives {} frames, but its SSND chunk's size holds {}; "
                                           "reading by the size",
                                           *commframes, layout.wholeframes()));
    }
    return layout;
}

}  // namespace

bool chunklayout::readasis() const
{
    if (damaged() || formatafterdata || padmissing || sizesdisagree || extradata > 0 || extraformats > 0 ||
        partialbytes() > 0) {
        return false;
    }
    // libsndfile reads a Wave64 file's audio to the end of the file.
    return kind != riffkind::w64 || dataoffset + declareddata + 7 >= filesize;
}

std::string chunklayout::describe() const
{
    std::string what;
    if (datasizeunset) {
        what = fmt::format("its audio size is 0 (as a recorder leaves it until it finishes), but {} bytes of audio follow",
                           founddata);
    } else if (datasizetoosmall) {
        what = fmt::format("its audio size of {} bytes cannot count past 4 GiB, but {} bytes of audio follow",
                           declareddata, founddata);
    } else if (datacut) {
        what = fmt::format("it promises {} bytes of audio, but the file holds {}", declareddata, founddata);
    } else if (badoffset) {
        what = fmt::format("its SSND chunk's offset points past the chunk's end; reading {} bytes of audio from the "
                           "chunk's start",
                           founddata);
    } else if (filecut) {
        what = fmt::format("it gives the file's size as {} bytes, but the file has {} (the audio is complete)",
                           declaredfile, filesize);
    }
    return what;
}

namespace {

std::optional<chunklayout> readlayout(const bytereader& file, std::uint64_t filesize)
{
    std::array<unsigned char, 40> head{};
    chunklayout layout;
    layout.filesize = filesize;
    if (layout.filesize < 12 || !file.read(0, head.data(), 12)) return std::nullopt;

    if (sameid(head.data(), "riff") && filesize >= head.size() && file.read(0, head.data(), head.size()) &&
        std::equal(w64riffrest.begin(), w64riffrest.end(), head.data() + 4) && sameid(head.data() + 24, "wave")) {
        layout.kind = riffkind::w64;
        layout.declaredfile = number(head.data() + 16, 8, false);
        return readchunks(file, layout, w64form);
    }
    if (sameid(head.data(), "FORM") && (sameid(head.data() + 8, "AIFF") || sameid(head.data() + 8, "AIFC"))) {
        layout.kind = riffkind::aiff;
        layout.declaredfile = number(head.data() + 4, 4, true) + 8;
        return readaiff(file, layout, sameid(head.data() + 8, "AIFC"));
    }
    if (!sameid(head.data() + 8, "WAVE")) return std::nullopt;
    if (sameid(head.data(), "RIFF")) {
        layout.kind = riffkind::riff;
    } else if (sameid(head.data(), "RIFX")) {
        layout.kind = riffkind::rifx;
    } else if (sameid(head.data(), "RF64") || sameid(head.data(), "BW64")) {
        layout.kind = riffkind::rf64;
    } else {
        return std::nullopt;
    }
    const chunkform& form = layout.kind == riffkind::rifx ? rifxform : riffform;
    layout.declaredfile = number(head.data() + 4, 4, form.bigendian) + 8;
    return readchunks(file, layout, form);
}

}  // namespace

std::optional<chunklayout> readchunklayout(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 40) return std::nullopt;
    return readlayout(bytereader(fd), static_cast<std::uint64_t>(st.st_size));
}

std::optional<chunklayout> readstreamlayout(std::span<const std::byte> head, bool& lengthknown)
{
    // First as if the stream were endless, for the audio's size as the header gives it.
    constexpr std::uint64_t endless = std::uint64_t{1} << 50;
    auto layout = readlayout(bytereader(head), endless);
    lengthknown = false;
    if (!layout || !layout->refusal.empty()) return layout;
    const std::uint64_t declared = layout->declareddata;
    // A writer that cannot come back to its header (one writing to a pipe)
    // leaves 0 or a placeholder there: the audio runs to the end of the stream.
    const bool placeholder = declared == 0 || declared == sizeunknown32 ||
                             (layout->kind != riffkind::w64 && layout->kind != riffkind::rf64 && declared >= 0x7FFFF000);
    if (placeholder) {
        layout->datasizeunset = layout->datacut = layout->datasizetoosmall = layout->filecut = false;
        layout->founddata = (endless - layout->dataoffset) / static_cast<std::uint64_t>(layout->blockalign) *
                            static_cast<std::uint64_t>(layout->blockalign);
        layout->notes.clear();
        return layout;
    }
    lengthknown = true;
    layout = readlayout(bytereader(head), layout->dataoffset + declared);
    if (layout) layout->filecut = false;  // what follows the audio is not known yet
    return layout;
}

bool compressedaifc(std::span<const std::byte> head)
{
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() < 12 || std::memcmp(p, "FORM", 4) != 0 || std::memcmp(p + 8, "AIFC", 4) != 0) return false;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const std::uint64_t size = number(p + at + 4, 4, true);
        if (std::memcmp(p + at, "COMM", 4) == 0) {
            return at + 8 + 22 <= head.size() && !plainaifc(std::string_view(reinterpret_cast<const char*>(p + at + 8 + 18), 4));
        }
        if (std::memcmp(p + at, "SSND", 4) == 0 || size > head.size()) return false;
        at += 8 + size + (size & 1);
    }
    return false;
}

std::vector<std::byte> repairedheader(const chunklayout& layout)
{
    if (layout.kind == riffkind::aiff) {
        const std::uint64_t data = layout.wholeframes() * static_cast<std::uint64_t>(layout.blockalign);
        std::vector<std::byte> comm = layout.format;
        for (int i = 0; i < 4; ++i) comm[2 + i] = static_cast<std::byte>(layout.wholeframes() >> (8 * (3 - i)));
        const bool aifc = comm.size() >= 22;
        const std::uint64_t commsize = comm.size() + (comm.size() & 1);
        std::vector<std::byte> out;
        putid(out, "FORM");
        putnumber(out, 4 + (aifc ? 12 : 0) + 8 + commsize + 16 + data, 4, true);
        putid(out, aifc ? "AIFC" : "AIFF");
        if (aifc) {
            putid(out, "FVER");
            putnumber(out, 4, 4, true);
            putnumber(out, 0xA2805140, 4, true);  // AIFF-C version 1
        }
        putid(out, "COMM");
        putnumber(out, comm.size(), 4, true);
        out.insert(out.end(), comm.begin(), comm.end());
        if (comm.size() & 1) out.push_back(std::byte{0});
        putid(out, "SSND");
        putnumber(out, 8 + data, 4, true);
        putnumber(out, 0, 8, true);  // offset and block size
        return out;
    }
    const bool big = layout.kind == riffkind::rifx;
    const std::uint64_t data = layout.wholeframes() * static_cast<std::uint64_t>(layout.blockalign);
    const std::uint64_t formatsize = layout.format.size() + (layout.format.size() & 1);
    const std::uint64_t riffsize = 4 + 8 + formatsize + 8 + data;
    const bool large = riffsize > 0xFFFFFFFFull || layout.kind == riffkind::rf64;
    std::vector<std::byte> out;
    if (large) {
        putid(out, "RF64");
        putnumber(out, sizeunknown32, 4, false);
        putid(out, "WAVE");
        putid(out, "ds64");
        putnumber(out, 28, 4, false);
        putnumber(out, riffsize + 36, 8, false);
        putnumber(out, data, 8, false);
        putnumber(out, layout.wholeframes(), 8, false);
        putnumber(out, 0, 4, false);  // no table
    } else {
        putid(out, big ? "RIFX" : "RIFF");
        putnumber(out, riffsize, 4, big);
        putid(out, "WAVE");
    }
    putid(out, "fmt ");
    putnumber(out, layout.format.size(), 4, big);
    out.insert(out.end(), layout.format.begin(), layout.format.end());
    if (layout.format.size() & 1) out.push_back(std::byte{0});
    putid(out, "data");
    putnumber(out, large ? sizeunknown32 : data, 4, big);
    return out;
}

}  // namespace zelvane
