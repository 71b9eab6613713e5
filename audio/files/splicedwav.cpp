#include "audio/files/splicedwav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace zelvane {

namespace {

std::uint64_t le(const std::byte* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint64_t>(p[i]);
    return v;
}

void putle(std::byte* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

splicedwav& me(void* self)
{
    return *static_cast<splicedwav*>(self);
}

// A RIFF header (up to its data chunk) that the chunks would take past
// 4 GiB, as RF64 of the same length: libsndfile, told to write RF64 but
// to fall back to RIFF below 4 GiB, keeps room for RF64's ds64 in a JUNK
// chunk, and with the fact chunk (its sample count moves into ds64) that
// room holds ds64 and a JUNK chunk filling the rest. None if it has no
// such room. `datasize` is the data chunk's own size.
std::optional<std::vector<std::byte>> asrf64(const std::vector<std::byte>& riff, std::uint64_t chunksize,
                                             std::uint64_t datasize)
{
    std::vector<std::byte> kept;
    std::optional<std::uint64_t> samples;
    std::uint64_t blockalign = 0;
    for (std::size_t at = 12; at + 8 <= riff.size();) {
        const std::uint64_t size = le(riff.data() + at + 4, 4);
        const std::size_t whole = 8 + static_cast<std::size_t>(size + (size & 1));
        if (at + whole > riff.size()) return std::nullopt;
        if (std::memcmp(riff.data() + at, "fact", 4) == 0 && size >= 4) {
            samples = le(riff.data() + at + 8, 4);
        } else if (std::memcmp(riff.data() + at, "JUNK", 4) != 0) {
            if (std::memcmp(riff.data() + at, "fmt ", 4) == 0 && size >= 14) blockalign = le(riff.data() + at + 20, 2);
            kept.insert(kept.end(), riff.begin() + static_cast<std::ptrdiff_t>(at),
                        riff.begin() + static_cast<std::ptrdiff_t>(at + whole));
        }
        at += whole;
    }
    constexpr std::size_t ds64bytes = 8 + 28;
    if (riff.size() < 12 + ds64bytes + kept.size()) return std::nullopt;
    const std::size_t filler = riff.size() - 12 - ds64bytes - kept.size();
    if (filler != 0 && filler < 8) return std::nullopt;
    if (!samples) samples = blockalign > 0 ? datasize / blockalign : 0;
    std::vector<std::byte> out(riff.size(), std::byte{0});
    std::memcpy(out.data(), "RF64", 4);
    putle(out.data() + 4, 0xFFFFFFFF, 4);
    std::memcpy(out.data() + 8, "WAVEds64", 8);
    putle(out.data() + 16, 28, 4);
    putle(out.data() + 20, le(riff.data() + 4, 4) + chunksize, 8);  // the file's size but 8
    putle(out.data() + 28, datasize, 8);
    putle(out.data() + 36, *samples, 8);  // and a table of 0 entries
    std::memcpy(out.data() + 12 + ds64bytes, kept.data(), kept.size());
    if (filler > 0) {
        std::byte* junk = out.data() + 12 + ds64bytes + kept.size();
        std::memcpy(junk, "JUNK", 4);
        putle(junk + 4, filler - 8, 4);
    }
    return out;
}

}  // namespace

splicedwav::splicedwav(int fd, std::vector<std::byte> chunks) : fd(fd), chunks(std::move(chunks)) {}

sf_count_t splicedwav::length(void* self)
{
    struct stat st {};
    if (fstat(me(self).fd, &st) != 0) return -1;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const splicedwav& s = me(self);
    return static_cast<sf_count_t>(s.spliceat != UINT64_MAX && size >= s.chunks.size() ? size - s.chunks.size() : size);
}

sf_count_t splicedwav::seek(sf_count_t offset, int whence, void* self)
{
    splicedwav& s = me(self);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<sf_count_t>(s.position)
                                                 : length(self);
    if (base < 0 || base + offset < 0) return -1;
    s.position = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(s.position);
}

sf_count_t splicedwav::tell(void* self)
{
    return static_cast<sf_count_t>(me(self).position);
}

sf_count_t splicedwav::read(void* into, sf_count_t count, void* self)
{
    splicedwav& s = me(self);
    auto* out = static_cast<std::byte*>(into);
    sf_count_t done = 0;
    while (done < count) {
        // Up to the splice, or from it on, in one piece.
        std::uint64_t n = static_cast<std::uint64_t>(count - done);
        if (s.position < s.spliceat) n = std::min(n, s.spliceat - s.position);
        const ssize_t got = ::pread(s.fd, out + done, n, static_cast<off_t>(s.real(s.position)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        s.position += static_cast<std::uint64_t>(got);
        done += got;
    }
    return done;
}

bool splicedwav::writeall(const std::byte* from, std::size_t count, std::uint64_t at)
{
    while (count > 0) {
        const ssize_t done = ::pwrite(fd, from, count, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        from += done;
        at += static_cast<std::uint64_t>(done);
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// A header libsndfile writes at the start: split before its data chunk, the
// chunks in between, its outer size grown by them.
bool splicedwav::writeheader(const std::byte* from, std::size_t count)
{
    std::size_t data = 12;
    while (data + 8 <= count && std::memcmp(from + data, "data", 4) != 0) {
        const std::uint64_t size = le(from + data + 4, 4);
        data += 8 + size + (size & 1);
    }
    if (data + 8 > count) return writeall(from, count, 0);  // not a whole header: as it is
    std::vector<std::byte> header(from, from + data);
    std::vector<std::byte> rest(from + data, from + count);  // the data chunk's header and what follows
    failure.clear();
    if (std::memcmp(header.data(), "RF64", 4) == 0 && header.size() >= 28) {
        putle(header.data() + 20, le(header.data() + 20, 8) + chunks.size(), 8);  // ds64's file size
    } else {
        const std::uint64_t size = le(header.data() + 4, 4) + chunks.size();
        if (size > 0xFFFFFFFFull) {
            // The audio fits in RIFF but not with the tags: RF64, as for
            // audio past 4 GiB.
            auto rf64 = asrf64(header, chunks.size(), le(rest.data() + 4, 4));
            if (!rf64) {
                failure = "its tags do not fit in a RIFF file of this size";
                errno = EFBIG;
                return false;
            }
            header = std::move(*rf64);
            putle(rest.data() + 4, 0xFFFFFFFF, 4);  // see ds64
        } else {
            putle(header.data() + 4, size, 4);
        }
    }
    spliceat = data;
    return writeall(header.data(), header.size(), 0) && writeall(chunks.data(), chunks.size(), data) &&
           writeall(rest.data(), rest.size(), data + chunks.size());
}

sf_count_t splicedwav::write(const void* from, sf_count_t count, void* self)
{
    splicedwav& s = me(self);
    const auto* in = static_cast<const std::byte*>(from);
    const auto n = static_cast<std::size_t>(count);
    bool ok = true;
    if (s.position == 0 && n >= 12) {
        ok = s.writeheader(in, n);
    } else if (s.position < s.spliceat && s.position + n > s.spliceat) {
        const std::size_t before = s.spliceat - s.position;
        ok = s.writeall(in, before, s.position) && s.writeall(in + before, n - before, s.real(s.spliceat));
    } else {
        ok = s.writeall(in, n, s.real(s.position));
    }
    if (!ok) return 0;
    s.position += n;
    return count;
}

}  // namespace zelvane
