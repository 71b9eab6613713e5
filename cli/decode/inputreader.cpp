#include "inputreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/common/filefailure.h"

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

    // Floating-point files in -1..1 map onto the full 32-bit range.
    sf_command(sound.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);

    if (info.samplerate > decoderate) {
        soxr_error_t problem = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler.reset(soxr_create(info.samplerate, decoderate, inputchannels, &problem, &io, &quality, &runtime));
        if (!resampler) fail(fmt::format("cannot resample: {}", problem));
        pending.resize(resamplechunkframes * inputchannels);
        pendingstart = pending.size() / inputchannels;
    }
}

void inputreader::fail(const std::string& problem) const
{
    throw filefailure(path, problem);
}

std::int64_t inputreader::expectedframes() const
{
    if (!resampler) return info.frames;
    return (info.frames * decoderate + info.samplerate / 2) / info.samplerate;
}

std::size_t inputreader::read(std::span<std::int32_t> samples)
{
    return resampler ? readresampled(samples) : readfile(samples);
}

std::size_t inputreader::readfile(std::span<std::int32_t> samples)
{
    if (fileended) return 0;
    const auto wanted = static_cast<sf_count_t>(samples.size() / inputchannels);
    sf_count_t got = 0;
    while (got < wanted) {
        const sf_count_t n = sf_readf_int(sound.get(), samples.data() + got * inputchannels, wanted - got);
        if (n <= 0) break;
        got += n;
    }
    framesread += got;
    if (got < wanted) {
        fileended = true;
        if (sf_error(sound.get()) != SF_ERR_NO_ERROR) {
            fail(fmt::format("corrupt data after {} frames ({})", framesread, sf_strerror(sound.get())));
        }
        if (info.frames != SF_COUNT_MAX && framesread < info.frames) {
            fail(fmt::format("truncated or corrupt: only {} of the {} frames its header promises could be read", framesread,
                             info.frames));
        }
    }
    return static_cast<std::size_t>(got);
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
        if (!in && given == 0) drained = true;
    }
    return got;
}

}  // namespace zelvane
