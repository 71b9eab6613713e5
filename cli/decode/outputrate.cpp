/*
 * Unpacks 24-bit four-channel frames to doubles, runs them through one soxr stream and packs the
 * result again. Both public calls end in give(), which compares running totals of frames taken in
 * and given out to decide how many may leave. The stream and the totals carry over between calls,
 * so blocks must come in order, with finish() last.
 */
#include "outputrate.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/procbuf.h"
#include "dsp/samples.h"

namespace zelvane {

namespace {

constexpr int channels = 4;

// A double sample (full scale 1) as a 24-bit sample: rounded to the nearest,
// clipped, NaN as 0.
std::int32_t to24(double x)
{
    if (std::isnan(x)) return 0;
    // 1.0 scales to 8388608, one above the largest 24-bit value, and so clips to 8388607; -1.0
    // fits exactly.
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(x * 8388608.0), -8388608.0, 8388607.0));
}

}  // namespace

outputrateconverter::outputrateconverter(int fromrate, int torate) : from(fromrate), to(torate)
{
    soxr_error_t problem = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    resampler.reset(soxr_create(from, to, channels, &problem, &io, &quality, &runtime));
    if (!resampler) throw std::runtime_error(fmt::format("cannot resample the output: {}", problem));
}

std::span<const std::byte> outputrateconverter::convert(std::span<const std::byte> playback)
{
    const std::size_t frames = playback.size() / playbackframebytes;
    in.resize(frames * channels);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = unpack24(&playback[3 * i]) / 2147483648.0;
    takenin += static_cast<std::int64_t>(frames);
    return give(in.data(), frames);
}

std::span<const std::byte> outputrateconverter::finish()
{
    // Null input makes give() flush soxr; takenin stays put, so the length due is unchanged.
    return give(nullptr, 0);
}

// Adding from / 2 rounds the due count to nearest: 3 frames from 192000 to 96000 Hz give (288000 +
// 96000) / 192000 = 2.
std::span<const std::byte> outputrateconverter::give(const double* input, std::size_t frames)
{
    // What the input so far makes at the output rate; nothing beyond it ever
    // goes out, and at the end exactly that.
    const std::int64_t due = (takenin * to + from / 2) / from;
    packed.clear();
    std::size_t done = 0;
    const bool last = input == nullptr;
    out.resize(std::max<std::size_t>(frames * static_cast<std::size_t>(to) / static_cast<std::size_t>(from) + 64, 4096) *
               channels);
    for (;;) {
        std::size_t taken = 0, made = 0;
        const soxr_error_t problem = soxr_process(resampler.get(), last ? nullptr : input + done * channels,
                                                  last ? 0 : frames - done, &taken, out.data(), out.size() / channels,
                                                  &made);
        if (problem) throw std::runtime_error(fmt::format("cannot resample the output: {}", problem));
        done += taken;
        // Frames made beyond due are dropped here, not kept for the next call.
        const std::size_t keep =
            static_cast<std::size_t>(std::clamp<std::int64_t>(due - written, 0, static_cast<std::int64_t>(made)));
        const std::size_t at = packed.size();
        packed.resize(at + keep * playbackframebytes);
        for (std::size_t i = 0; i < keep * channels; ++i) pack24(to24(out[i]) * 256, &packed[at + 3 * i]);
        written += static_cast<std::int64_t>(keep);
        // A full buffer may mean soxr holds more, so input calls loop until everything is taken
        // and the buffer is not filled; the flush loops until nothing comes.
        if (last ? made == 0 : done == frames && made < out.size() / channels) break;
    }
    if (last && written < due) {
        // soxr gave less than the length: the rest is the decode's silence.
        packed.resize(packed.size() + static_cast<std::size_t>(due - written) * playbackframebytes, std::byte{0});
        written = due;
    }
    return packed;
}

}  // namespace zelvane
