#include "audio/files/riffchunks.h"

#include <unistd.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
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

class bytereader {
public:
    explicit bytereader(int fd) : fd(fd) {}
    // Exactly `n` bytes at `offset`, or false.
    bool read(std::uint64_t offset, void* into, std::size_t n) const
    {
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
    int fd;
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

// Whether 8 bytes look like a chunk header that fits in what follows: four
// printable characters and a size within the file.
bool plausiblechunk(const unsigned char* p, std::uint64_t room, bool bigendian)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return number(p + 4, 4, bigendian) + 8 <= room;
}

// Fills channels, rate and blockalign from the format payload.
bool readformat(chunklayout& layout, bool bigendian)
{
    if (layout.format.size() < 16) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(layout.format.data());
    layout.channels = static_cast<int>(number(p + 2, 2, bigendian));
    layout.rate = static_cast<int>(number(p + 4, 4, bigendian) & 0x7FFFFFFF);
    layout.blockalign = static_cast<int>(number(p + 12, 2, bigendian));
    return layout.channels > 0 && layout.blockalign > 0;
}

// The audio's extent once the data chunk's header is found.
void measuredata(chunklayout& layout, const bytereader& file, bool bigendian)
{
    const std::uint64_t room = layout.filesize - layout.dataoffset;
    layout.founddata = std::min(layout.declareddata, room);
    layout.datacut = layout.declareddata > room;
    if (layout.declareddata == 0 && room > 0) {
        // A data chunk may truly be empty and have other chunks after it; a
        // recorder that never came back to fill in the size has audio there.
        std::array<unsigned char, 8> next{};
        const bool chunkfollows = layout.kind != riffkind::w64 && room >= 8 &&
                                  file.read(layout.dataoffset, next.data(), next.size()) &&
                                  plausiblechunk(next.data(), room, bigendian);
        if (!chunkfollows) {
            layout.datasizeunset = true;
            layout.founddata = room;
        }
    }
    if (layout.kind != riffkind::rf64 && layout.kind != riffkind::w64 && room > 0xFFFFFFFFull &&
        layout.declareddata < room) {
        // A RIFF size field cannot count past 4 GiB: a recorder that wrote on
        // regardless leaves a size that is wrapped or stuck at its maximum,
        // with the rest of the audio after it rather than another chunk.
        const std::uint64_t after = layout.dataoffset + layout.declareddata + (layout.declareddata & 1);
        std::array<unsigned char, 8> next{};
        const bool chunkfollows = after + 8 <= layout.filesize && file.read(after, next.data(), next.size()) &&
                                  plausiblechunk(next.data(), layout.filesize - after, bigendian);
        if (!chunkfollows) {
            layout.datasizetoosmall = true;
            layout.founddata = room;
        }
    }
    layout.filecut = layout.declaredfile > layout.filesize;
}

std::optional<chunklayout> readriff(const bytereader& file, chunklayout layout, const unsigned char* head)
{
    const bool big = layout.kind == riffkind::rifx;
    layout.declaredfile = number(head + 4, 4, big) + 8;
    std::optional<std::uint64_t> ds64data;
    std::uint64_t at = 12;
    while (at + 8 <= layout.filesize) {
        std::array<unsigned char, 8> chunk{};
        if (!file.read(at, chunk.data(), chunk.size())) return std::nullopt;
        const std::uint64_t size = number(chunk.data() + 4, 4, big);
        const std::uint64_t payload = at + 8;
        if (sameid(chunk.data(), "ds64") && layout.kind == riffkind::rf64) {
            std::array<unsigned char, 16> sizes{};
            if (!file.read(payload, sizes.data(), sizes.size())) return std::nullopt;
            layout.declaredfile = number(sizes.data(), 8, false) + 8;
            ds64data = number(sizes.data() + 8, 8, false);
        } else if (sameid(chunk.data(), "fmt ")) {
            const std::uint64_t n = std::min<std::uint64_t>(size, 4096);
            layout.format.resize(n);
            if (!file.read(payload, layout.format.data(), n) || !readformat(layout, big)) return std::nullopt;
        } else if (sameid(chunk.data(), "data")) {
            if (layout.format.empty()) return std::nullopt;
            layout.dataoffset = payload;
            layout.declareddata = size == sizeunknown32 && ds64data ? *ds64data : size;
            measuredata(layout, file, big);
            return layout;
        }
        at = payload + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<chunklayout> readw64(const bytereader& file, chunklayout layout, const unsigned char* head)
{
    layout.declaredfile = number(head + 16, 8, false);
    std::uint64_t at = 40;
    while (at + 24 <= layout.filesize) {
        std::array<unsigned char, 24> chunk{};
        if (!file.read(at, chunk.data(), chunk.size())) return std::nullopt;
        const std::uint64_t size = number(chunk.data() + 16, 8, false);  // including these 24 bytes
        const std::uint64_t payload = at + 24;
        const bool known = std::equal(w64chunkrest.begin(), w64chunkrest.end(), chunk.data() + 4);
        if (known && sameid(chunk.data(), "fmt ")) {
            if (size < 24) return std::nullopt;
            const std::uint64_t n = std::min<std::uint64_t>(size - 24, 4096);
            layout.format.resize(n);
            if (!file.read(payload, layout.format.data(), n) || !readformat(layout, false)) return std::nullopt;
        } else if (known && sameid(chunk.data(), "data")) {
            if (layout.format.empty()) return std::nullopt;
            layout.dataoffset = payload;
            layout.declareddata = size >= 24 ? size - 24 : 0;
            measuredata(layout, file, false);
            return layout;
        }
        if (size < 24 || size > layout.filesize) return std::nullopt;
        at += (size + 7) / 8 * 8;
    }
    return std::nullopt;
}

}  // namespace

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
    } else if (filecut) {
        what = fmt::format("it gives the file's size as {} bytes, but the file has {} (the audio is complete)",
                           declaredfile, filesize);
    }
    return what;
}

std::optional<chunklayout> readchunklayout(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const bytereader file(fd);
    std::array<unsigned char, 40> head{};
    chunklayout layout;
    layout.filesize = static_cast<std::uint64_t>(st.st_size);
    if (layout.filesize < head.size() || !file.read(0, head.data(), head.size())) return std::nullopt;

    if (sameid(head.data(), "riff") && std::equal(w64riffrest.begin(), w64riffrest.end(), head.data() + 4) &&
        sameid(head.data() + 24, "wave")) {
        layout.kind = riffkind::w64;
        return readw64(file, layout, head.data());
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
    return readriff(file, layout, head.data());
}

std::vector<std::byte> repairedheader(const chunklayout& layout)
{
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
