#include "audio/files/soundfilereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/files/filefailure.h"
#include "audio/files/rawpcm.h"
#include "audio/files/riffchunks.h"
#include "audio/files/tagnames.h"

namespace zelvane {

namespace {

// "1:02:03.250" or "2:03.250": a position given in frames at `rate`.
std::string timeat(std::uint64_t frame, int rate)
{
    const std::uint64_t millis = frame * 1000 / static_cast<std::uint64_t>(std::max(rate, 1));
    const std::uint64_t seconds = millis / 1000;
    if (seconds >= 3600) {
        return fmt::format("{}:{:02}:{:02}.{:03}", seconds / 3600, seconds / 60 % 60, seconds % 60, millis % 1000);
    }
    return fmt::format("{}:{:02}.{:03}", seconds / 60, seconds % 60, millis % 1000);
}

// libsndfile quietly shortens a file whose header promises more data than it
// holds, and notes "N (should be M)" in its log (for RF64, a frame count that
// "does not match" its ds64 chunk). A size in the header larger than what is
// there means the file was cut short.
bool headerpromisesmore(SNDFILE* sound)
{
    std::string log(16384, '\0');
    sf_command(sound, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    if (const auto end = log.find('\0'); end != std::string::npos) log.resize(end);

    constexpr std::string_view marker = " (should be ";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        // Only a chunk's size ("SSND : 1000 (should be 800)"), not a field
        // that merely disagrees with the others, such as the byte rate.
        const auto linestart = log.rfind('\n', at) + 1;  // npos + 1 is 0
        const auto colon = log.find(':', linestart);
        if (colon == std::string::npos || colon > at) continue;
        const auto label = log.substr(linestart, colon - linestart);
        if (label.find_first_not_of(' ') == std::string::npos ||
            label.substr(label.find_first_not_of(' ')).find_last_not_of(' ') + 1 != 4) {
            continue;
        }
        const auto start = log.find_last_not_of("0123456789", at - 1) + 1;
        std::uint64_t stated = 0, actual = 0;
        const auto [end, error] = std::from_chars(log.data() + start, log.data() + at, stated);
        const auto [ignored, error2] =
            std::from_chars(log.data() + at + marker.size(), log.data() + log.size(), actual);
        if (error == std::errc{} && end == log.data() + at && error2 == std::errc{} && stated > actual) return true;
    }
    return log.find("does not match value from") != std::string::npos;
}

bool floatingpoint(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS: return true;
    default: return false;
    }
}

// The first bytes of a pipe, without taking them from it: tee() copies what
// waits in a pipe and leaves it there. Fewer if the pipe ends sooner; empty if
// the file is not a pipe.
std::string peekpipe(int fd, std::size_t n)
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return {};
    std::string bytes;
    for (int tries = 0; tries < 100; ++tries) {
        // Blocks until the pipe holds something; gives what it holds.
        const ssize_t copied = tee(fd, ends[1], n, 0);
        bytes.assign(static_cast<std::size_t>(std::max<ssize_t>(copied, 0)), '\0');
        if (copied > 0 && ::read(ends[0], bytes.data(), bytes.size()) != copied) bytes.clear();
        if (copied <= 0 || bytes.size() >= n) break;
        usleep(10000);  // a writer part way through its first bytes
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return bytes;
}

// Exactly `n` bytes from a pipe appended to `into`, or false at its end.
bool readexactly(int fd, std::vector<std::byte>& into, std::size_t n)
{
    const std::size_t start = into.size();
    into.resize(start + n);
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::read(fd, into.data() + start + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            into.resize(start + done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A pipe's head up to where the audio of a WAV, RF64 or W64 starts (the
// chunks before it: format, ds64, tags), taken from the pipe; empty if the
// stream is not one of those or ends first. Bytes read from a stream of
// another kind are left in `head` for the caller to hand on.
constexpr std::size_t largestpipehead = 64u << 20;

std::uint64_t be32at(const std::vector<std::byte>& bytes, std::size_t at)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | std::to_integer<std::uint64_t>(bytes[at + i]);
    return v;
}

// AIFF's head: its chunks up to SSND, then SSND's offset and block size
// and the bytes its offset skips, so that the audio starts where it ends.
bool readaiffpipehead(int fd, std::vector<std::byte>& head)
{
    while (head.size() < largestpipehead) {
        const std::size_t at = head.size();
        if (!readexactly(fd, head, 8)) return false;
        const std::string id(reinterpret_cast<const char*>(head.data() + at), 4);
        if (id == "SSND") {
            if (!readexactly(fd, head, 8)) return false;
            const std::uint64_t offset = be32at(head, at + 8);
            return offset <= largestpipehead && readexactly(fd, head, offset);
        }
        const std::uint64_t size = be32at(head, at + 4);
        if (size > largestpipehead || !readexactly(fd, head, size + (size & 1))) return false;
    }
    return false;
}

bool readpipehead(int fd, std::vector<std::byte>& head)
{
    if (!readexactly(fd, head, 12)) return false;
    const auto id = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(head.data() + at), 4); };
    if (id(0) == "FORM" && (id(8) == "AIFF" || id(8) == "AIFC")) return readaiffpipehead(fd, head);
    const bool w64 = id(0) == "riff";
    const std::string outer = id(0);
    if (!w64 && (id(8) != "WAVE" || (outer != "RIFF" && outer != "RF64" && outer != "BW64"))) return false;
    if (w64 && (!readexactly(fd, head, 28) || id(24) != "wave")) return false;
    const std::size_t headerbytes = w64 ? 24 : 8;
    while (head.size() < largestpipehead) {
        const std::size_t at = head.size();
        if (!readexactly(fd, head, headerbytes)) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(head.data() + at);
        if (id(at) == "data") return true;
        std::uint64_t size = 0;
        if (w64) {
            for (int i = 7; i >= 0; --i) size = (size << 8) | p[16 + i];
            size = size >= 24 ? (size - 24 + 7) / 8 * 8 : 0;
        } else {
            size = static_cast<std::uint64_t>(p[4]) | p[5] << 8 | p[6] << 16 | static_cast<std::uint64_t>(p[7]) << 24;
            size += size & 1;
        }
        if (size > largestpipehead || !readexactly(fd, head, size)) return false;
    }
    return false;
}

// A descriptor closed when its owner goes.
struct descriptor {
    explicit descriptor(int fd) : fd(fd) {}
    ~descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    descriptor(descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// Where a FLAC stream starts: "fLaC" at the start or after an ID3v2 tag, or
// an Ogg stream whose first packet is FLAC's.
struct flacstart {
    bool ogg = false;
    std::uint64_t offset = 0;  // of "fLaC"
};

std::optional<flacstart> flacstream(int fd)
{
    std::array<unsigned char, 34> head{};
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return std::nullopt;
    if (std::memcmp(head.data(), "fLaC", 4) == 0) return flacstart{};
    if (std::memcmp(head.data(), "OggS", 4) == 0 && std::memcmp(head.data() + 28, "\x7F" "FLAC", 5) == 0) {
        return flacstart{.ogg = true};
    }
    if (std::memcmp(head.data(), "ID3", 3) != 0) return std::nullopt;
    const std::uint64_t tagsize = (static_cast<std::uint64_t>(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) |
                                  ((head[8] & 0x7F) << 7) | (head[9] & 0x7F);
    const std::uint64_t after = 10 + tagsize + ((head[5] & 0x10) ? 10 : 0);
    std::array<char, 4> magic{};
    if (::pread(fd, magic.data(), magic.size(), static_cast<off_t>(after)) == 4 &&
        std::memcmp(magic.data(), "fLaC", 4) == 0) {
        return flacstart{.offset = after};
    }
    return std::nullopt;
}

// What follows the audio of a file, from `from` to `to`: an ID3v1 tag (the
// last 128 bytes, "TAG..."), zero padding (perhaps before such a tag), or
// bytes that are none of these.
enum class trailingkind { id3v1, padding, unknown };

trailingkind trailingbytes(int fd, std::uint64_t from, std::uint64_t to)
{
    constexpr std::uint64_t id3v1size = 128;
    std::array<char, 3> tag{};
    std::uint64_t end = to;
    const bool id3 = to - from >= id3v1size && ::pread(fd, tag.data(), 3, static_cast<off_t>(to - id3v1size)) == 3 &&
                     std::memcmp(tag.data(), "TAG", 3) == 0;
    if (id3) end -= id3v1size;
    std::array<char, 65536> chunk{};
    for (std::uint64_t at = from; at < end;) {
        const auto n = std::min<std::uint64_t>(chunk.size(), end - at);
        if (::pread(fd, chunk.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return trailingkind::unknown;
        if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), [](char c) { return c != 0; })) {
            return trailingkind::unknown;
        }
        at += n;
    }
    return end > from ? trailingkind::padding : trailingkind::id3v1;
}

// The one warning for bytes after the audio, none for an ID3v1 tag alone.
std::optional<std::string> trailingnote(trailingkind kind, std::uint64_t bytes)
{
    switch (kind) {
    case trailingkind::id3v1: return std::nullopt;
    case trailingkind::padding:
        return fmt::format("{} bytes after the end of the audio are zero padding; ignored", bytes);
    default: return fmt::format("{} bytes after the end of the audio are not audio; ignored", bytes);
    }
}

}  // namespace

class soundfilereader::source {
public:
    virtual ~source() = default;
    virtual std::size_t readints(std::span<std::int32_t> samples) = 0;
    virtual std::size_t readdoubles(std::span<double> samples) = 0;
    virtual std::size_t readpacked(std::span<std::byte> bytes) = 0;

    std::filesystem::path path;
    int channels = 0;
    int rate = 0;
    std::optional<std::int64_t> frames;
    tagset tags;
    bool floating = false;
    bool packed = false;

protected:
    [[noreturn]] void fail(const std::string& problem) const { throw filefailure(path, problem); }
};

namespace {

// ---------------------------------------------------------------- libsndfile

// What libsndfile reads: the file itself, or, for a RIFF family file whose
// header is wrong, a repaired header followed by the audio found in the file.
class sndfilesource final : public soundfilereader::source {
public:
    // `layoutread`: the file's chunks were read (riffchunks.h), and what
    // libsndfile notes of its sizes is already known.
    // `stream`: the audio comes from a pipe after the layout's header (which
    // was taken from it already), its length known or not.
    struct streamed {
        bool lengthknown = false;
        riffkind kind = riffkind::riff;  // which chunks may follow the audio
        bool strict = false;    // refuse a stream that ends before the audio its header gives
        std::function<void(const std::string&)> warn;
    };
    sndfilesource(std::filesystem::path name, descriptor fd, std::optional<chunklayout> repair, bool layoutread,
                  std::optional<streamed> stream = std::nullopt)
        : file(std::move(fd)), stream(std::move(stream))
    {
        path = std::move(name);
        SF_INFO info{};
        // libsndfile closes a descriptor it was handed when it cannot read
        // the file, even when told not to; the second close here would then
        // close whatever another thread of a batch had opened under the same
        // number meanwhile. So it reads a file through our own descriptor
        // (pread, below), and a pipe through a duplicate that it owns.
        struct stat st {};
        if (repair) {
            view.emplace(repairview{repairedheader(*repair), repair->dataoffset,
                                    repair->wholeframes() * static_cast<std::uint64_t>(repair->blockalign), 0});
        } else if (fstat(this->file.fd, &st) == 0 && S_ISREG(st.st_mode)) {
            view.emplace(repairview{{}, 0, static_cast<std::uint64_t>(st.st_size), 0});
        }
        if (this->stream) {
            readexactly(this->file.fd, streamstart, std::min<std::uint64_t>(view->databytes, 65536));
            streamedbytes = streamstart.size();
        }
        if (view) {
            sound.reset(sf_open_virtual(&viewio, SFM_READ, &info, this));
        } else if (const int own = fcntl(this->file.fd, F_DUPFD_CLOEXEC, 0); own >= 0) {
            sound.reset(sf_open_fd(own, SFM_READ, &info, SF_TRUE));
        }
        if (!sound) fail(fmt::format("not an audio file this program can read ({})", sf_strerror(nullptr)));
        if (!layoutread && headerpromisesmore(sound.get())) fail("truncated: the header promises more audio than the file holds");
        channels = info.channels;
        rate = info.samplerate;
        if (this->stream && !this->stream->lengthknown) info.frames = SF_COUNT_MAX;
        if (info.frames != SF_COUNT_MAX) frames = info.frames;
        promised = info.frames;
        floating = floatingpoint(info.format);
        packed = rawpcm24(sound.get(), info);
    }
    std::size_t readints(std::span<std::int32_t> samples) override
    {
        return readwith(samples.size(), [&](sf_count_t at, sf_count_t n) {
            return sf_readf_int(sound.get(), samples.data() + at * channels, n);
        });
    }
    std::size_t readdoubles(std::span<double> samples) override
    {
        return readwith(samples.size(), [&](sf_count_t at, sf_count_t n) {
            return sf_readf_double(sound.get(), samples.data() + at * channels, n);
        });
    }
    std::size_t readpacked(std::span<std::byte> bytes) override
    {
        const auto framebytes = static_cast<sf_count_t>(samplebytes) * channels;
        return readwith(bytes.size() / samplebytes, [&](sf_count_t at, sf_count_t n) {
            const sf_count_t got = sf_read_raw(sound.get(), bytes.data() + at * framebytes, n * framebytes);
            // Short only at the end of the data (or on an error): a frame cut
            // off there is dropped, as sf_readf_int drops it.
            return got < 0 ? got : got / framebytes;
        });
    }

private:
    template <class Read>
    std::size_t readwith(std::size_t samples, Read read)
    {
        if (ended) return 0;
        const auto wanted = static_cast<sf_count_t>(samples / static_cast<std::size_t>(channels));
        sf_count_t got = 0;
        while (got < wanted) {
            const sf_count_t n = read(got, wanted - got);
            if (n <= 0) break;
            got += n;
        }
        framesread += got;
        if (got < wanted) checkend();
        return static_cast<std::size_t>(got);
    }

    // Once the file gives fewer frames than asked for: it must have ended
    // where its header said and without an error.
    void checkend()
    {
        ended = true;
        if (stream && stream->lengthknown) checkstreamtail();
        if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
            fail(fmt::format("corrupt data after {} frames ({})", framesread, sf_strerror(sound.get())));
        }
        if (stream && !stream->strict && promised != SF_COUNT_MAX && framesread < promised) {
            // A stream cut short, as a cut file is read: what came is decoded.
            stream->warn(fmt::format("{}: the stream ended early: its header promises {} frames, but only {} came; "
                                     "decoding the {} frames that are there",
                                     path.string(), promised, framesread, framesread));
            return;
        }
        if (promised != SF_COUNT_MAX && framesread < promised) {
            fail(fmt::format("truncated or corrupt: only {} of the {} frames its header promises could be read",
                             framesread, promised));
        }
    }

    // What follows the audio in a pipe arrives after the output's tags are
    // written: tags there are lost, and said to be.
    void checkstreamtail()
    {
        std::vector<std::byte> tail;
        while (tail.size() < largestpipehead && readexactly(file.fd, tail, 65536)) {
        }
        const riffkind kind = stream->kind;
        const bool aiff = kind == riffkind::aiff, w64 = kind == riffkind::w64;
        // The chunks that hold tags in each container (Wave64: by its GUID's first bytes).
        const auto istag = [&](const std::string& id) {
            if (w64) return id == "list";
            if (aiff) {
                return id == "ID3 " || std::any_of(aifftextchunks.begin(), aifftextchunks.end(),
                                                   [&](const auto& c) { return c.first == id; });
            }
            return id == "LIST" || id == "id3 " || id == "ID3 ";
        };
        const std::size_t headerbytes = w64 ? 24 : 8;
        std::string found;
        for (std::size_t at = 0; at + headerbytes <= tail.size();) {
            const std::string id(reinterpret_cast<const char*>(tail.data() + at), 4);
            std::uint64_t size = 0;
            if (w64) {
                for (std::size_t i = 0; i < 8; ++i) size |= std::to_integer<std::uint64_t>(tail[at + 16 + i]) << (8 * i);
                if (size < headerbytes) break;
                size = (size + 7) / 8 * 8 - headerbytes;
            } else if (aiff) {
                size = be32at(tail, at + 4);
                size += size & 1;
            } else {
                const auto* p = reinterpret_cast<const unsigned char*>(tail.data() + at + 4);
                size = static_cast<std::uint64_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint64_t>(p[3]) << 24;
                size += size & 1;
            }
            if (istag(id) && found.find(id) == std::string::npos) found += (found.empty() ? "" : ", ") + id;
            at += headerbytes + size;
        }
        if (!found.empty() && stream->warn) {
            stream->warn(fmt::format("{}: its tags after the audio ({}) come through a pipe only after the output's "
                                     "tags are written, and are left out (give the file itself to keep them)",
                                     path.string(), found));
        }
    }

    struct repairview {
        std::vector<std::byte> header;
        std::uint64_t dataoffset;  // in the file
        std::uint64_t databytes;   // of the file after the header (whole frames where repaired)
        std::uint64_t position;    // in the view
        std::uint64_t length() const { return header.size() + databytes; }
    };

    static sf_count_t viewlength(void* self) { return static_cast<sf_count_t>(me(self).view->length()); }
    static sf_count_t viewseek(sf_count_t offset, int whence, void* self)
    {
        repairview& v = *me(self).view;
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<sf_count_t>(v.position)
                                                                      : static_cast<sf_count_t>(v.length());
        const sf_count_t to = base + offset;
        if (to < 0) return -1;
        v.position = static_cast<std::uint64_t>(to);
        return to;
    }
    static sf_count_t viewread(void* into, sf_count_t count, void* self)
    {
        sndfilesource& s = me(self);
        repairview& v = *s.view;
        auto* out = static_cast<std::byte*>(into);
        sf_count_t done = 0;
        while (done < count && v.position < v.length()) {
            const std::uint64_t left = static_cast<std::uint64_t>(count - done);
            std::uint64_t n;
            if (v.position < v.header.size()) {
                n = std::min<std::uint64_t>(left, v.header.size() - v.position);
                std::memcpy(out + done, v.header.data() + v.position, n);
            } else {
                const std::uint64_t at = v.position - v.header.size();
                n = std::min<std::uint64_t>(left, v.databytes - at);
                ssize_t got = 0;
                if (s.stream && at < s.streamstart.size()) {
                    n = std::min<std::uint64_t>(n, s.streamstart.size() - at);
                    std::memcpy(out + done, s.streamstart.data() + at, n);
                    got = static_cast<ssize_t>(n);
                } else if (s.stream) {
                    // A pipe is read in order: what is skipped is read and dropped.
                    std::array<std::byte, 4096> skipped{};
                    while (s.streamedbytes < at) {
                        const ssize_t dropped = ::read(s.file.fd, skipped.data(), std::min<std::uint64_t>(skipped.size(), at - s.streamedbytes));
                        if (dropped <= 0) return done;
                        s.streamedbytes += static_cast<std::uint64_t>(dropped);
                    }
                    if (s.streamedbytes > at) return done;  // cannot go back in a pipe
                    do {
                        got = ::read(s.file.fd, out + done, n);
                    } while (got < 0 && errno == EINTR);
                    if (got > 0) s.streamedbytes += static_cast<std::uint64_t>(got);
                } else {
                    got = ::pread(s.file.fd, out + done, n, static_cast<off_t>(v.dataoffset + at));
                }
                if (got <= 0) break;
                n = static_cast<std::uint64_t>(got);
            }
            v.position += n;
            done += static_cast<sf_count_t>(n);
        }
        return done;
    }
    static sf_count_t viewwrite(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t viewtell(void* self) { return static_cast<sf_count_t>(me(self).view->position); }
    static sndfilesource& me(void* self) { return *static_cast<sndfilesource*>(self); }

    SF_VIRTUAL_IO viewio{viewlength, viewseek, viewread, viewwrite, viewtell};
    descriptor file;  // before `sound`, which is closed first
    std::optional<streamed> stream;
    // libsndfile reads a little past a header and seeks back: the start of
    // the audio is kept, for it to read again.
    std::vector<std::byte> streamstart;
    std::uint64_t streamedbytes = 0;  // audio bytes taken from the pipe
    std::optional<repairview> view;
    struct closesound {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };
    std::unique_ptr<SNDFILE, closesound> sound;
    sf_count_t promised = 0;
    std::int64_t framesread = 0;
    bool ended = false;
};

// -------------------------------------------------------------------- libFLAC

// A gap longer than this is not filled with silence: a frame number that far
// ahead is damage the frame's own checks missed, and a header that promises
// that much more than the file holds is not believed either.
constexpr std::uint64_t maxgapseconds = 600;

const char* flacdamage(FLAC__StreamDecoderErrorStatus status)
{
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a damaged frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame that fails its CRC check";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "data that cannot be parsed";
    default: return "a damaged metadata block";
    }
}

// The file's bytes as libFLAC reads them, from `base` on, with the stream
// information's block sizes replaced when they are known to be wrong.
struct flacinput {
    int fd = -1;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t patchat = 0;                // where the replacement goes (0: none)
    std::array<unsigned char, 4> patch{};

    template <class Owner>
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* c)
    {
        flacinput& in = static_cast<Owner*>(c)->input;
        const std::uint64_t at = in.base + in.position;
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        if (at >= in.size) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        const ssize_t got = ::pread(in.fd, buffer, std::min<std::uint64_t>(*bytes, in.size - at), static_cast<off_t>(at));
        if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = static_cast<size_t>(got);
        for (std::size_t i = 0; in.patchat > 0 && i < in.patch.size(); ++i) {
            const std::uint64_t p = in.patchat + i;
            if (p >= at && p < at + *bytes) buffer[p - at] = in.patch[i];
        }
        in.position += *bytes;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    template <class Owner>
    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 to, void* c)
    {
        static_cast<Owner*>(c)->input.position = to;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    template <class Owner>
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* c)
    {
        *at = static_cast<Owner*>(c)->input.position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    template <class Owner>
    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* n, void* c)
    {
        const flacinput& in = static_cast<Owner*>(c)->input;
        *n = in.size - in.base;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    template <class Owner>
    static FLAC__bool eof(const FLAC__StreamDecoder*, void* c)
    {
        const flacinput& in = static_cast<Owner*>(c)->input;
        return in.base + in.position >= in.size;
    }
};

struct deletedecoder {
    void operator()(FLAC__StreamDecoder* d) const
    {
        FLAC__stream_decoder_finish(d);
        FLAC__stream_decoder_delete(d);
    }
};
using flacdecoder = std::unique_ptr<FLAC__StreamDecoder, deletedecoder>;

template <class Owner>
bool startdecoder(FLAC__StreamDecoder* decoder, bool ogg, FLAC__StreamDecoderWriteCallback write,
                  FLAC__StreamDecoderMetadataCallback metadata, FLAC__StreamDecoderErrorCallback error, Owner* owner)
{
    const auto init = ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    return init(decoder, flacinput::read<Owner>, flacinput::seek<Owner>, flacinput::tell<Owner>,
                flacinput::length<Owner>, flacinput::eof<Owner>, write, metadata, error,
                owner) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

// The block size of the frame at `offset`, read as a stream of frames alone
// (so that no stream information decides how its frames are numbered); none
// if it is damaged.
std::optional<unsigned> firstblocksize(int fd, std::uint64_t offset, std::uint64_t size)
{
    struct probe {
        flacinput input;
        std::optional<unsigned> blocksize;
        bool damage = false;
    } p;
    p.input = {fd, offset, size};
    const flacdecoder decoder(FLAC__stream_decoder_new());
    if (!decoder) throw std::bad_alloc();
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                          void* c) {
        auto& self = *static_cast<probe*>(c);
        if (!self.damage) self.blocksize = frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* c) {
        static_cast<probe*>(c)->damage = true;
    };
    if (!startdecoder(decoder.get(), false, write, nullptr, error, &p)) return std::nullopt;
    FLAC__stream_decoder_process_single(decoder.get());
    return p.blocksize;
}

// Two positions in words; when they print alike, with their frames.
std::pair<std::string, std::string> twotimes(std::uint64_t a, std::uint64_t b, int rate)
{
    std::string ta = timeat(a, rate), tb = timeat(b, rate);
    if (ta == tb) {
        ta += fmt::format(" (frame {})", a);
        tb += fmt::format(" (frame {})", b);
    }
    return {ta, tb};
}

class flacsource final : public soundfilereader::source {
public:
    flacsource(std::filesystem::path name, descriptor fd, const readoptions& options, const flacstart& start)
        : recover(options.recover), warn(options.warn), file(std::move(fd)), ogg(start.ogg)
    {
        path = std::move(name);
        struct stat st {};
        if (fstat(file.fd, &st) == 0) input.size = static_cast<std::uint64_t>(st.st_size);
        input.fd = file.fd;
        startdecoding();
        if (!ogg) fixblocksizes(start.offset);
        throwpending();
    }
    std::size_t readints(std::span<std::int32_t> samples) override
    {
        const std::size_t wanted = samples.size() / static_cast<std::size_t>(channels);
        std::size_t got = 0;
        while (got < wanted) {
            if (taken == pending.size() && !decodemore()) break;
            const std::size_t n = std::min(wanted - got, (pending.size() - taken) / static_cast<std::size_t>(channels));
            const std::size_t count = n * static_cast<std::size_t>(channels);
            std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(taken), count,
                        samples.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(channels)));
            taken += count;
            got += n;
        }
        return got;
    }
    std::size_t readdoubles(std::span<double> samples) override
    {
        ints.resize(samples.size());
        const std::size_t got = readints(ints);
        for (std::size_t i = 0; i < got * static_cast<std::size_t>(channels); ++i) samples[i] = ints[i] / 2147483648.0;
        return got;
    }
    std::size_t readpacked(std::span<std::byte>) override { throw std::logic_error("FLAC has no packed bytes"); }

    flacinput input;

private:
    void startdecoding()
    {
        decoder.reset(FLAC__stream_decoder_new());
        if (!decoder) throw std::bad_alloc();
        FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
        input.position = 0;
        if (!startdecoder(decoder.get(), ogg, onwrite, onmetadata, onerror, this)) fail("cannot start the FLAC decoder");
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || !streaminfo) {
            fail(fmt::format("not a {}FLAC file this program can read (its stream information is missing or damaged)",
                             ogg ? "Ogg " : ""));
        }
    }

    // libFLAC numbers the frames of a fixed block size by the stream
    // information's block size, and refuses them all when its least and
    // greatest block sizes differ: one damaged field there would lose every
    // frame, though each passes its own checks. The frames' own block size
    // decides instead.
    void fixblocksizes(std::uint64_t flacoffset)
    {
        FLAC__uint64 firstframe = 0;
        std::array<unsigned char, 2> sync{};
        if (!FLAC__stream_decoder_get_decode_position(decoder.get(), &firstframe) ||
            ::pread(file.fd, sync.data(), sync.size(), static_cast<off_t>(firstframe)) != 2 ||
            sync[0] != 0xFF || sync[1] != 0xF8) {
            return;  // no frame, or frames numbered by their samples
        }
        const auto blocksize = firstblocksize(file.fd, firstframe, input.size);
        const unsigned least = streaminfo->min_blocksize, greatest = streaminfo->max_blocksize;
        if (!blocksize || (least == *blocksize && greatest == *blocksize)) return;
        // One frame shorter than the block size is the whole of a short stream.
        if (least == greatest && *blocksize < least && streaminfo->total_samples == *blocksize) return;
        warn(fmt::format("{}: its stream information gives block sizes of {} to {} samples, but its frames hold {}; "
                         "decoding by the frames",
                         path.string(), least, greatest, *blocksize));
        input.patchat = flacoffset + 8;  // after "fLaC" and the block's header
        input.patch = {static_cast<unsigned char>(*blocksize >> 8), static_cast<unsigned char>(*blocksize),
                       static_cast<unsigned char>(*blocksize >> 8), static_cast<unsigned char>(*blocksize)};
        streaminfo.reset();
        startdecoding();
    }

    // Decodes the next frame into `pending`; false at the end of the stream.
    bool decodemore()
    {
        pending.clear();
        taken = 0;
        while (pending.empty()) {
            if (finished) return false;
            writes = 0;
            const bool ok = FLAC__stream_decoder_process_single(decoder.get());
            throwpending();
            const auto state = FLAC__stream_decoder_get_state(decoder.get());
            const bool ended = state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED;
            if (writes > 1) {
                // libFLAC fills frames missing before the one it found with
                // silence of its own, and says nothing.
                gap(firstwrite, decoded - lastblocksize, suspect ? suspect->why : "frames missing", false);
            } else if (suspect) {
                gap(suspect->first, suspect->first + suspect->length, suspect->why, true);
            }
            suspect.reset();
            throwpending();
            if (!recover && !reasons.empty() && !(state == FLAC__STREAM_DECODER_END_OF_STREAM && writes == 0)) {
                // Damage before a frame (or the end, which checkend judges).
                damage(decoded, takereasons());
                throwpending();
            }
            if (!ok && !ended) fail(std::string("cannot decode: ") + FLAC__StreamDecoderStateString[state]);
            if (ended) {
                finished = true;
                checkend();
            }
        }
        return true;
    }

    // At the end of the stream: every frame its header promises arrived,
    // nothing after the last whole frame was left over but what is plainly
    // not audio (an ID3v1 tag, padding), and the audio is what its checksum
    // says.
    void checkend()
    {
        const std::uint64_t promised = streaminfo->total_samples;
        const std::uint64_t left = !ogg && input.size > lastframeend && lastframeend > 0 ? input.size - lastframeend : 0;
        const trailingkind kind = left > 0 ? trailingbytes(file.fd, lastframeend, input.size) : trailingkind::unknown;
        if (promised > 0 && decoded < promised) {
            const auto [then, now] = twotimes(promised, decoded, rate);
            const std::uint64_t lost = promised - decoded;
            // Damage reported: the last frames are there but cannot be decoded.
            const std::string what =
                reasons.empty()
                    ? fmt::format("the file ends early: its header promises {} but the audio stops at {}", then, now)
                    : fmt::format("from {} to the end at {} ({} frames) could not be decoded ({})", now, then, lost,
                                  takereasons());
            if (recover && lost <= maxgapseconds * static_cast<std::uint64_t>(rate)) {
                damage(decoded, what, true);
                pending.insert(pending.end(), lost * static_cast<std::uint64_t>(channels), 0);
                decoded = promised;
            } else {
                damage(decoded, what + (recover ? "; more than 10 minutes, not filled" : ""));
            }
        } else if (left > 0 && (promised > 0 || kind != trailingkind::unknown)) {
            // After a complete stream, or bytes that cannot be a frame: not audio.
            reasons.clear();
            if (const auto note = trailingnote(kind, left)) warn(fmt::format("{}: {}", path.string(), *note));
        } else if (!reasons.empty()) {
            damage(decoded, fmt::format("from {} on the stream cannot be decoded ({}): the rest of the file is lost",
                                        timeat(decoded, rate), takereasons()));
        } else if (left > 0) {
            damage(decoded, fmt::format("the file ends inside a frame ({} bytes at the end cannot be decoded)", left));
        }
        if (!damaged && !FLAC__stream_decoder_finish(decoder.get())) {
            damage(std::nullopt, "the decoded audio does not match the MD5 checksum in its header");
        }
        throwpending();
    }

    // Frames from `from` to `to` could not be decoded; with `recover` they
    // are (or are about to be) silence.
    void gap(std::uint64_t from, std::uint64_t to, const std::string& why, bool inthisframe)
    {
        const auto [a, b] = twotimes(from, to, rate);
        damage(from, fmt::format("from {} to {} ({} frames) {} ({})", a, b, to - from,
                                 inthisframe ? "is damaged" : "could not be decoded", why),
               true);
    }

    // Damage found at frame `at` (none: somewhere): an error, or with
    // `recover` a warning; `filled` when silence takes its place.
    void damage(std::optional<std::uint64_t> at, const std::string& what, bool filled = false)
    {
        damaged = true;
        if (!recover) {
            if (!failure) {
                failure = at ? fmt::format("damaged FLAC at {}: {}", timeat(*at, rate), what)
                             : fmt::format("damaged FLAC: {}", what);
            }
            return;
        }
        warn(fmt::format("{}: {}{}", path.string(), what, filled ? "; silence put in their place" : ""));
    }

    // The kinds of damage libFLAC reported since the last frame, in words.
    std::string takereasons()
    {
        std::string text;
        for (const auto& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
        reasons.clear();
        return text;
    }

    void throwpending()
    {
        if (failure) throw damagedaudio(path, *failure);
    }

    static FLAC__StreamDecoderWriteStatus onwrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self)
    {
        auto& s = *static_cast<flacsource*>(self);
        const auto& header = frame->header;
        const std::uint64_t first = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                        ? header.number.sample_number
                                        : static_cast<std::uint64_t>(header.number.frame_number) * header.blocksize;
        if (++s.writes == 1) s.firstwrite = first;
        s.lastblocksize = header.blocksize;
        FLAC__uint64 position = 0;
        if (!s.ogg && FLAC__stream_decoder_get_decode_position(s.decoder.get(), &position)) s.lastframeend = position;
        // Without `recover` any damage ends the decode at once.
        if (!s.recover && !s.reasons.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        if (static_cast<int>(header.channels) != s.channels || header.bits_per_sample != s.bits) {
            s.reasons.emplace_back("a frame in another format");
            s.damage(s.decoded, fmt::format("at {} a frame does not match the stream's format", timeat(first, s.rate)));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (first < s.decoded) {
            s.damage(s.decoded, fmt::format("frames out of order at {}", timeat(first, s.rate)));
            if (!s.recover) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            s.reasons.clear();
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;  // what overlaps is already given
        }
        bool silence = false;
        if (first > s.decoded) {
            const std::uint64_t lost = first - s.decoded;
            if (lost > maxgapseconds * static_cast<std::uint64_t>(s.rate)) {
                s.recover = false;
                s.damage(s.decoded, fmt::format("a frame claims to start at {}, too far ahead to fill", timeat(first, s.rate)));
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            s.gap(s.decoded, first, s.reasons.empty() ? std::string("frames missing") : s.takereasons(), false);
            if (!s.recover) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            s.pending.insert(s.pending.end(), lost * static_cast<std::uint64_t>(s.channels), 0);
            s.decoded = first;
        } else if (!s.reasons.empty()) {
            // The damage is in this frame itself (libFLAC hands over a frame
            // that failed its checks, or one of its own silence for frames
            // lost): its samples cannot be trusted. Which of the two it was
            // is known once libFLAC returns.
            s.suspect = damagedframe{first, header.blocksize, s.takereasons()};
            silence = true;
        }
        const unsigned shift = 32 - s.bits;
        for (std::uint64_t i = 0; i < header.blocksize; ++i) {
            for (int c = 0; c < s.channels; ++c) {
                const auto v = silence ? 0u : static_cast<std::uint32_t>(buffer[c][i]) << shift;
                s.pending.push_back(static_cast<std::int32_t>(v));
            }
        }
        s.decoded = first + header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onmetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& s = *static_cast<flacsource*>(self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        s.streaminfo = metadata->data.stream_info;
        s.channels = static_cast<int>(s.streaminfo->channels);
        s.rate = static_cast<int>(s.streaminfo->sample_rate);
        s.bits = s.streaminfo->bits_per_sample;
        if (s.streaminfo->total_samples > 0) s.frames = static_cast<std::int64_t>(s.streaminfo->total_samples);
    }

    static void onerror(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        auto& s = *static_cast<flacsource*>(self);
        const std::string reason = flacdamage(status);
        if (std::find(s.reasons.begin(), s.reasons.end(), reason) == s.reasons.end()) s.reasons.push_back(reason);
    }

    bool recover;
    std::function<void(const std::string&)> warn;
    descriptor file;
    bool ogg;
    flacdecoder decoder;  // after `file`, which it reads
    std::optional<FLAC__StreamMetadata_StreamInfo> streaminfo;
    unsigned bits = 0;
    std::uint64_t decoded = 0;          // frames given to `pending` so far
    std::vector<std::int32_t> pending;  // decoded samples not yet read
    std::size_t taken = 0;              // of them, those already read
    std::vector<std::int32_t> ints;
    std::optional<std::string> failure;
    std::vector<std::string> reasons;  // damage reported and not yet placed
    bool damaged = false;              // damage reported, recovered or not
    bool finished = false;
    struct damagedframe {
        std::uint64_t first, length;
        std::string why;
    };
    std::optional<damagedframe> suspect;  // handed over by the last call, with damage reported before it
    int writes = 0;                    // frames handed over by the last call into libFLAC
    std::uint64_t firstwrite = 0;      // where the first of them starts
    std::uint64_t lastblocksize = 0;
    std::uint64_t lastframeend = 0;    // in the file
};

}  // namespace

soundfilereader::soundfilereader(const std::filesystem::path& file, readoptions options)
{
    const auto fail = [&](const std::string& problem) { throw filefailure(file, problem); };
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) fail("no such file");
    if (std::filesystem::is_directory(status)) fail("is a folder, not an audio file");

    descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    const bool regular = fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode);

    {
        if (!regular) {
            const std::string peeked = peekpipe(fd.fd, 34);
            const bool oggflac = peeked.size() == 34 && peeked.starts_with("OggS") && peeked.substr(28, 5) == "\x7F" "FLAC";
            if (peeked.starts_with("ID3")) {
                fail("is audio behind an ID3v2 tag from a pipe: it can only be read from a file that can be seeked in "
                     "(save it to a file first, or send WAV through the pipe)");
            }
            if (peeked.starts_with("fLaC") || oggflac) {
                fail("is FLAC from a pipe: FLAC can only be read from a file that can be seeked in "
                     "(save it to a file first, or send WAV through the pipe)");
            }
            std::vector<std::byte> head;
            bool lengthknown = false;
            std::optional<chunklayout> layout;
            const bool aiff = peeked.size() >= 12 && peeked.starts_with("FORM") &&
                              (peeked.substr(8, 4) == "AIFF" || peeked.substr(8, 4) == "AIFC");
            // Compressed AIFF-C is libsndfile's to read, from the stream as it comes.
            const std::string aiffhead = aiff ? peekpipe(fd.fd, 512) : std::string();
            const bool compressed = compressedaifc(std::as_bytes(std::span(aiffhead.data(), aiffhead.size())));
            const bool riff = peeked.size() >= 12 && (peeked.starts_with("riff") || peeked.substr(8, 4) == "WAVE" ||
                                                      (aiff && !compressed));
            if (riff) {
                if (!readpipehead(fd.fd, head)) fail("its stream ends or breaks off before its audio starts");
                if (!(layout = readstreamlayout(head, lengthknown))) {
                    // The head is taken from the pipe already: libsndfile
                    // cannot be handed the stream after it (compressed AIFF-C
                    // whose COMM chunk is not among the first bytes peeked).
                    fail(peeked.starts_with("FORM") ? "is AIFF-C of compressed samples from a pipe: it can only be read "
                                                      "from a file (save it to a file first)"
                                                    : "its stream ends or breaks off before its audio starts");
                }
            }
            if (!layout) {
                // Another kind of stream: libsndfile reads it as it can.
                impl = std::make_unique<sndfilesource>(file, std::move(fd), std::nullopt, false);
            } else {
                if (!layout->refusal.empty()) fail(layout->refusal);
                for (const std::string& note : layout->notes) options.warn(file.string() + ": " + note);
                const riffkind kind = layout->kind;
                impl = std::make_unique<sndfilesource>(file, std::move(fd), std::move(layout), true,
                                                       sndfilesource::streamed{lengthknown, kind, options.strict, options.warn});
                impl->tags = readheadtags(file, head, options.warn);
            }
        } else if (const auto flac = flacstream(fd.fd)) {
            impl = std::make_unique<flacsource>(file, std::move(fd), options, *flac);
        } else if (auto layout = readchunklayout(fd.fd)) {
            if (!layout->refusal.empty()) fail(layout->refusal);
            if (layout->damaged()) {
                if (options.strict) {
                    fail((layout->datasizeunset ? "unfinished: " : "truncated: ") + layout->describe());
                }
                std::string note = fmt::format("{}: the header does not match the file: {}; decoding the {} frames ({}) "
                                               "that are there",
                                               file.string(), layout->describe(), layout->wholeframes(),
                                               timeat(layout->wholeframes(), layout->rate));
                if (layout->partialbytes() > 0) {
                    note += fmt::format(", without the last {} bytes (less than a whole frame)", layout->partialbytes());
                }
                options.warn(note);
            }
            for (const std::string& note : layout->notes) options.warn(file.string() + ": " + note);
            if (!layout->damaged() && layout->partialbytes() > 0) {
                // A whole header whose audio does not end on a frame: the
                // writer lost its last bytes, or wrote a size of its own.
                const std::string what = fmt::format("its audio of {} bytes is not a whole number of {}-byte frames",
                                                     layout->founddata, layout->blockalign);
                if (options.strict) fail("damaged: " + what);
                options.warn(fmt::format("{}: {}; decoding the {} whole frames, without the last {} bytes",
                                         file.string(), what, layout->wholeframes(), layout->partialbytes()));
            }
            if (layout->extraformats > 0) {
                options.warn(fmt::format("{}: {} more format chunk{} follow{} the first; the first describes the audio",
                                         file.string(), layout->extraformats, layout->extraformats == 1 ? "" : "s",
                                         layout->extraformats == 1 ? "s" : ""));
            }
            if (layout->extradata > 0) {
                options.warn(fmt::format("{}: a second data chunk ({} bytes) follows the audio; only the first is "
                                         "decoded",
                                         file.string(), layout->extradata));
            }
            if (layout->cutchunkoffset > 0 && !layout->damaged() &&
                trailingbytes(fd.fd, layout->cutchunkoffset, layout->filesize) != trailingkind::id3v1) {
                // A copy cut after its audio: the audio is whole, the chunk
                // after it is not, and is read as bytes that are not audio
                // (an ID3v1 tag, whose "TAG" looks like a chunk's name, is none).
                const std::string what = fmt::format(
                    "its \"{}\" chunk after the audio claims {} bytes, but the file ends {} bytes into it",
                    layout->cutchunkid, layout->cutchunksize,
                    layout->filesize - std::min(layout->filesize, layout->cutchunkoffset + (layout->kind == riffkind::w64 ? 24 : 8)));
                if (options.strict) fail("truncated: " + what);
                options.warn(fmt::format("{}: {}; its {} bytes are not audio and are ignored (the audio is complete)",
                                         file.string(), what, layout->filesize - layout->cutchunkoffset));
            }
            if (layout->trailingoffset > 0) {
                const std::uint64_t bytes = layout->filesize - layout->trailingoffset;
                const auto kind = trailingbytes(fd.fd, layout->trailingoffset, layout->filesize);
                if (const auto note = trailingnote(kind, bytes)) options.warn(fmt::format("{}: {}", file.string(), *note));
            }
            const bool asis = layout->readasis();
            impl = std::make_unique<sndfilesource>(file, std::move(fd), asis ? std::nullopt : std::move(layout), true);
        } else {
            impl = std::make_unique<sndfilesource>(file, std::move(fd), std::nullopt, false);
        }
    }
    if (regular) impl->tags = readtags(file, options.warn);
}

soundfilereader::~soundfilereader() = default;

const tagset& soundfilereader::tags() const { return impl->tags; }
const std::filesystem::path& soundfilereader::path() const { return impl->path; }
int soundfilereader::channels() const { return impl->channels; }
int soundfilereader::rate() const { return impl->rate; }
std::optional<std::int64_t> soundfilereader::frames() const { return impl->frames; }
bool soundfilereader::floating() const { return impl->floating; }
bool soundfilereader::packed24() const { return impl->packed; }
std::size_t soundfilereader::readints(std::span<std::int32_t> samples) { return impl->readints(samples); }
std::size_t soundfilereader::readdoubles(std::span<double> samples) { return impl->readdoubles(samples); }
std::size_t soundfilereader::readpacked(std::span<std::byte> bytes) { return impl->readpacked(bytes); }

}  // namespace zelvane
