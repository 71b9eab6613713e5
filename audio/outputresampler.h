// The variable-ratio resampler the engine puts between the block processor
// and the playback ring when the playback clock differs from the capture
// clock: four channels of packed 24-bit frames in, as many times the ratio
// out, continuing seamlessly from block to block and from the frames played
// before it began.
//
// zita-resampler's VResampler with a 32-frame half filter: measured at
// +500 ppm on a 1 kHz tone at -6 dBFS, THD+N -135 dB over the full band and
// the response flat within 0.0001 dB from 20 Hz to 20 kHz, for about 1.4 ms
// of one core per 24000-frame block. (libsamplerate's best sinc reached
// -137 dB for 25 % of the block period; libsoxr's variable-rate mode -115 dB
// for 10 %.) Its samples are floats, which hold a 24-bit sample exactly;
// the output is rounded back to the nearest 24-bit sample and clipped.
//
// The constructor allocates (the filter table and the buffers); start and
// process never allocate, lock or wait: the worker calls them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <zita-resampler/vresampler.h>

namespace zelvane::audio {

class outputresampler {
public:
    static constexpr int channels = 4;
    static constexpr int framebytes = 12;
    static constexpr unsigned halflength = 32;
    // The ratio stays within this of 1 (the loop keeps it within 1 %).
    static constexpr double maxdeviation = 0.02;

    // Up to inputframes frames per call.
    explicit outputresampler(std::size_t inputframes);

    // The frames just before the first input that the output must continue
    // from (history()), oldest first.
    static constexpr std::size_t historyframes() noexcept { return halflength - 1; }
    // Starts a new output: history holds historyframes() packed frames that
    // were played just before the next input, so the first output frame is
    // the first input frame and nothing jumps where resampling begins.
    void start(std::span<const std::byte> history) noexcept;
    // One block of packed frames at `ratio` output frames per input frame
    // (clamped to 1 +- maxdeviation). Returns the output frames, packed,
    // valid until the next call: about ratio times the input, give or take
    // one frame as the fractional position carries over.
    std::span<const std::byte> process(std::span<const std::byte> input, double ratio) noexcept;

private:
    VResampler resampler;
    std::size_t capacity;
    std::vector<float> in;
    std::vector<float> out;
    std::vector<std::byte> packed;
};

}  // namespace zelvane::audio
