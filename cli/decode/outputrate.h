// The decoded four channels brought from the rate the chain ran at to the
// output's (a 176.4 or 192 kHz capture is decoded at its own rate and, unless
// asked otherwise, written at 96 kHz), through libsoxr at very high quality.
//
// The output has exactly as many frames as the decoded stream's length at
// the output rate, rounded to the nearest frame, and begins with the first
// decoded frame (soxr's own delay is taken out), so that a file decoded at
// 192 kHz and written at 96 kHz lines up with the same record decoded at
// 96 kHz. Samples are converted in double precision and rounded to 24 bits
// (clipped at full scale), without dither.
//
// Main thread of a decode; allocates a chunk's worth on the first call and
// when a call brings more frames than before. Problems throw
// std::runtime_error with soxr's reason.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace zelvane {

class outputrateconverter {
public:
    outputrateconverter(int fromrate, int torate);

    // Takes decoded frames (12 bytes each: front-left, front-right, back-left,
    // back-right; 24-bit little-endian) and gives the frames at the output
    // rate that are ready, valid until the next call.
    std::span<const std::byte> convert(std::span<const std::byte> playback);
    // After the last convert(): the rest, to the exact length.
    std::span<const std::byte> finish();

    std::int64_t framesout() const { return written; }

private:
    std::span<const std::byte> give(const double* in, std::size_t frames);

    int from, to;
    std::int64_t takenin = 0;  // decoded frames given to convert()
    std::int64_t written = 0;  // output frames given back
    struct deleter {
        void operator()(soxr_t r) const { soxr_delete(r); }
    };
    std::unique_ptr<std::remove_pointer_t<soxr_t>, deleter> resampler;
    std::vector<double> in, out;
    std::vector<std::byte> packed;
};

}  // namespace zelvane
