/*
 * Hands out a stereo file as packed 24-bit frames along one of three routes, settled once in the
 * constructor: the file's own bytes, its samples converted through 32-bit integers, or those
 * integers passed through soxr. read() picks the route on each call. The resampling route pulls
 * its input through the same readfile() as the plain one, so fileended tells both that the file
 * has run out. Frames come strictly in order, and state carries over from one read() to the next.
 */
#include "inputreader.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/files/filefailure.h"
#include "audio/files/rawpcm.h"
#include "dsp/procbuf.h"

namespace zelvane {

namespace {

constexpr std::size_t resamplechunkframes = 8192;

// x * 2^31, rounded and clipped at full scale: a float file made from 24-bit
// samples (v / 2^23) gives back exactly v * 256, as the 24-bit file does.
std::int32_t fromfloat(double x)
{
    // clamp() lets NaN through, and converting NaN to an integer is undefined, so it becomes
    // silence here. For other values, 0.5 gives 1073741824, while 1.0 would give 2147483648 and is
    // clipped to 2147483647.
    if (std::isnan(x)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(x * 2147483648.0), -2147483648.0, 2147483647.0));
}

}  // namespace

inputreader::inputreader(const std::filesystem::path& input, readoptions options, std::span<const int> chainrates)
    : file(input, std::move(options))
{
    if (file.channels() != inputchannels) {
        fail(fmt::format("has {} channel{}; exactly 2 (left, right) are needed", file.channels(),
                         file.channels() == 1 ? "" : "s"));
    }
    if (file.rate() < streamrate) {
        fail(fmt::format("sample rate {} Hz is below 96000 Hz: the 30 kHz carrier band does not fit", file.rate()));
    }

    // The last rate that fits wins, which is the highest only because the list ascends: with
    // cd4rates, a 384000 Hz file gives 192000 and a 100000 Hz file gives 96000.
    for (const int r : chainrates) {
        if (r <= file.rate()) deliveredrate = r;
    }
    if (file.rate() != deliveredrate) {
        soxr_error_t problem = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler.reset(soxr_create(file.rate(), deliveredrate, inputchannels, &problem, &io, &quality, &runtime));
        if (!resampler) fail(fmt::format("cannot resample: {}", problem));
        pending.resize(resamplechunkframes * inputchannels);
        // Starting at the end makes the buffer count as empty (8192 - 8192 frames), so the first
        // readresampled() fills it from the file before soxr sees any of it.
        pendingstart = pending.size() / inputchannels;
    } else {
        // Asked only when the rates match, since the raw route bypasses the resampler.
        raw = file.packed24();
    }
}

void inputreader::fail(const std::string& problem) const
{
    throw filefailure(file.path(), problem);
}

std::int64_t inputreader::expectedframes() const
{
    const std::int64_t frames = file.frames().value_or(0);
    if (!resampler) return frames;
    return static_cast<std::int64_t>(static_cast<double>(frames) * deliveredrate / file.rate() + 0.5);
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
    return file.readpacked(capture);
}

std::size_t inputreader::readfile(std::span<std::int32_t> samples)
{
    if (fileended) return 0;
    std::size_t got;
    if (file.floating()) {
        doubles.resize(samples.size());
        got = file.readdoubles(doubles);
        for (std::size_t i = 0; i < got * inputchannels; ++i) samples[i] = fromfloat(doubles[i]);
    } else {
        got = file.readints(samples);
    }
    // If the file ends exactly at a full read, the flag stays false until the next call gets 0
    // frames.
    if (got < samples.size() / inputchannels) fileended = true;
    return got;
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
            // Shrinks the buffer to the frames really read. At 0 frames readfile() has set
            // fileended, so the next pass starts the flush instead of reading again.
            pending.resize(readfile(pending) * inputchannels);
            pendingstart = 0;
            continue;
        }
        std::size_t taken = 0, given = 0;
        const std::int32_t* in = fileended && available == 0 ? nullptr : pending.data() + pendingstart * inputchannels;
        const soxr_error_t problem =
            soxr_process(resampler.get(), in, available, &taken, samples.data() + got * inputchannels, wanted - got, &given);
        if (problem) fail(fmt::format("cannot resample: {}", problem));
        // soxr may take fewer frames than offered; the rest waits in pending, even across calls to
        // read().
        pendingstart += taken;
        got += given;
        // Flushing can take several calls, so only a null input that yields nothing counts as the
        // end.
        if (!in && given == 0) drained = true;
    }
    return got;
}

}  // namespace zelvane
