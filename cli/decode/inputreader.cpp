#include "inputreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "audio/files/filefailure.h"
#include "dsp/procbuf.h"
#include "audio/files/rawpcm.h"

namespace zelvane {

namespace {

constexpr std::size_t resamplechunkframes = 8192;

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
        const auto start = log.find_last_not_of("0123456789", at - 1) + 1;
        std::uint64_t stated = 0, actual = 0;
        const auto [end, error] = std::from_chars(log.data() + start, log.data() + at, stated);
        const auto [ignored, error2] =
            std::from_chars(log.data() + at + marker.size(), log.data() + log.size(), actual);
        if (error == std::errc{} && end == log.data() + at && error2 == std::errc{} && stated > actual) return true;
    }
    return log.find("does not match value from") != std::string::npos;
}

// Samples libsndfile holds as floating point, in -1..1. Read as ints they
// would not be scaled (only libsndfile's peak-normalising mode scales them,
// and that makes the level depend on the file's own peak), so they are read
// as doubles and scaled like integer PCM instead.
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

// x * 2^31, rounded and clipped at full scale: a float file made from 24-bit
// samples (v / 2^23) gives back exactly v * 256, as the 24-bit file does.
std::int32_t fromfloat(double x)
{
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined; it
    // becomes silence.
    if (std::isnan(x)) return 0;
    // Clamping is done in double, before the conversion: an input of 1.0 gives 2147483648, one
    // more than an int32 holds, and becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(x * 2147483648.0), -2147483648.0, 2147483647.0));
}

}  // namespace

inputreader::inputreader(std::filesystem::path input) : path(std::move(input))
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) fail("no such file");
    if (std::filesystem::is_directory(status)) fail("is a folder, not an audio file");

    sound.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (!sound) {
        const std::string reason = sf_strerror(nullptr);
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
            fail(fmt::format("cannot open: {}", std::strerror(errno)));
        } else {
            ::close(fd);
        }
        fail(fmt::format("not an audio file this program can read ({})", reason));
    }

    if (info.channels != inputchannels) {
        fail(fmt::format("has {} channel{}; exactly 2 (left, right) are needed", info.channels,
                         info.channels == 1 ? "" : "s"));
    }
    if (info.samplerate < decoderate) {
        fail(fmt::format("sample rate {} Hz is below 96000 Hz: the 30 kHz carrier band does not fit",
                         info.samplerate));
    }
    if (headerpromisesmore(sound.get())) fail("truncated: the header promises more audio than the file holds");

    floating = floatingpoint(info.format);

    if (info.samplerate > decoderate) {
        soxr_error_t problem = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler.reset(soxr_create(info.samplerate, decoderate, inputchannels, &problem, &io, &quality, &runtime));
        if (!resampler) fail(fmt::format("cannot resample: {}", problem));
        pending.resize(resamplechunkframes * inputchannels);
        pendingstart = pending.size() / inputchannels;
    } else {
        raw = rawpcm24(sound.get(), info);
    }
}

void inputreader::fail(const std::string& problem) const
{
    throw filefailure(path, problem);
}

std::int64_t inputreader::expectedframes() const
{
    if (!resampler) return info.frames;
    // In floating point: a stream of unknown length reports a frame count near
    // the int64 limit, which times 96000 would overflow.
    return static_cast<std::int64_t>(static_cast<double>(info.frames) * decoderate / info.samplerate + 0.5);
}

std::size_t inputreader::read(std::span<std::byte> capture)
{
    if (raw) return readraw(capture);
    ints.resize(capture.size() / captureframebytes * inputchannels);
    const std::size_t frames = resampler ? readresampled(ints) : readfile(ints);
    pack24(std::span(ints).first(frames * inputchannels), capture);
    return frames;
}

std::size_t inputreader::readraw(std::span<std::byte> capture)
{
    if (fileended) return 0;
    const auto wanted = static_cast<sf_count_t>(capture.size() / captureframebytes);
    sf_count_t got = 0;
    while (got < wanted) {
        const sf_count_t asked = (wanted - got) * captureframebytes;
        const sf_count_t n = sf_read_raw(sound.get(), capture.data() + got * captureframebytes, asked);
        if (n <= 0) break;
        got += n / captureframebytes;
        // Short only at the end of the data (or on an error): a frame cut
        // off there is dropped, as sf_readf_int drops it.
        if (n < asked) break;
    }
    framesread += got;
    if (got < wanted) checkend();
    return static_cast<std::size_t>(got);
}

std::size_t inputreader::readfile(std::span<std::int32_t> samples)
{
    if (fileended) return 0;
    const auto wanted = static_cast<sf_count_t>(samples.size() / inputchannels);
    sf_count_t got = 0;
    while (got < wanted) {
        std::int32_t* const at = samples.data() + got * inputchannels;
        const sf_count_t n = floating ? readfloats(at, wanted - got) : sf_readf_int(sound.get(), at, wanted - got);
        if (n <= 0) break;
        got += n;
    }
    framesread += got;
    if (got < wanted) checkend();
    return static_cast<std::size_t>(got);
}

sf_count_t inputreader::readfloats(std::int32_t* samples, sf_count_t frames)
{
    doubles.resize(static_cast<std::size_t>(frames) * inputchannels);
    const sf_count_t n = sf_readf_double(sound.get(), doubles.data(), frames);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<sf_count_t>(n, 0)) * inputchannels; ++i)
        samples[i] = fromfloat(doubles[i]);
    return n;
}

void inputreader::checkend()
{
    fileended = true;
    if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
        fail(fmt::format("corrupt data after {} frames ({})", framesread, sf_strerror(sound.get())));
    }
    if (info.frames != SF_COUNT_MAX && framesread < info.frames) {
        fail(fmt::format("truncated or corrupt: only {} of the {} frames its header promises could be read", framesread,
                         info.frames));
    }
}

std::size_t inputreader::readresampled(std::span<std::int32_t> samples)
{
    const std::size_t wanted = samples.size() / inputchannels;
    std::size_t got = 0;
    while (got < wanted && !drained) {
        const std::size_t available = pending.size() / inputchannels - pendingstart;
        if (available == 0 && !fileended) {
            // At the end of the file soxr is told so (a null input) and
            // flushes what its filters still hold.
            pending.resize(resamplechunkframes * inputchannels);
            // Shrinks the buffer to what was read. When that is nothing, readfile() has set
            // fileended, so the next pass flushes instead of reading again.
            pending.resize(readfile(pending) * inputchannels);
            pendingstart = 0;
            continue;
        }
        std::size_t taken = 0, given = 0;
        const std::int32_t* in = fileended && available == 0 ? nullptr : pending.data() + pendingstart * inputchannels;
        const soxr_error_t problem =
            soxr_process(resampler.get(), in, available, &taken, samples.data() + got * inputchannels, wanted - got, &given);
        if (problem) fail(fmt::format("cannot resample: {}", problem));
        pendingstart += taken;
        got += given;
        // There is still room in the output here, so a flush that gives nothing means soxr is
        // empty.
        if (!in && given == 0) drained = true;
    }
    return got;
}

}  // namespace zelvane
