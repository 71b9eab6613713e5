// The capture file: any stereo file soundfilereader reads (libsndfile's
// formats; cut WAV/RF64/W64 recovered or, with `strict`, refused; FLAC checked
// frame by frame), delivered in the capture layout (left, right; 24-bit
// little-endian) at a rate the decoder chain runs at: the file's own where the
// chain runs at it (the CD-4 chain at 96000, 176400 and 192000 Hz, so that the
// carrier band stays as it was captured), else the highest such rate below
// the file's, to which the file is resampled (the standard chain: always
// 96000 Hz).
//
// Integer samples arrive bit-exact: bits 8..31 of libsndfile's 32-bit ints (a
// 24-bit sample v as v * 256), or for a 24-bit little-endian PCM file at the rate
// delivered the file's own bytes (see audio/files/rawpcm.h). Floating-point samples (-1..1) are
// scaled by 2^31 like integer PCM, rounded and clipped at full scale. Files that are resampled pass
// through libsoxr at very high quality; files below 96000 Hz are refused, since the
// 30 kHz carrier band does not fit. Every problem (missing, not audio, wrong channel count, rate
// too low, truncated or corrupt data) throws filefailure naming the input.
// Memory stays bounded by one read chunk whatever the file's length.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>
#include <type_traits>
#include <vector>

#include "audio/files/soundfilereader.h"
#include "dsp/samples.h"

namespace zelvane {

inline constexpr int inputchannels = 2;

// The rates the CD-4 chain runs at, and the standard chain's one.
inline constexpr int cd4rates[] = {96000, 176400, 192000};
inline constexpr int standardrates[] = {96000};

class inputreader {
public:
    // chainrates: the rates the chain may run at, ascending, from 96000 up.
    inputreader(const std::filesystem::path& input, readoptions options, std::span<const int> chainrates = cd4rates);

    int filerate() const { return file.rate(); }
    // The rate of the frames read() gives.
    int rate() const { return deliveredrate; }
    bool resampling() const { return resampler != nullptr; }
    // The file's tags (see audio/files/tags.h).
    const tagset& tags() const { return file.tags(); }
    // Frames at rate() the file is expected to give (after resampling, an
    // estimate to within a frame or two).
    std::int64_t expectedframes() const;

    // Fills `capture` with as many whole frames as it can hold and returns the
    // number of frames given; less only at the end of the file.
    std::size_t read(std::span<std::byte> capture);

private:
    std::size_t readraw(std::span<std::byte> capture);
    std::size_t readfile(std::span<std::int32_t> samples);
    std::size_t readresampled(std::span<std::int32_t> samples);
    [[noreturn]] void fail(const std::string& problem) const;

    soundfilereader file;
    int deliveredrate = streamrate;
    bool raw = false;                // the file's bytes are the capture layout
    std::vector<double> doubles;     // one read's worth of floating-point samples, scaled
    std::vector<std::int32_t> ints;  // one read's worth of libsndfile ints, unless raw
    bool fileended = false;

    struct deleteresampler {
        void operator()(soxr_t r) const { soxr_delete(r); }
    };
    std::unique_ptr<std::remove_pointer_t<soxr_t>, deleteresampler> resampler;
    std::vector<std::int32_t> pending;  // file frames read but not yet taken by soxr
    std::size_t pendingstart = 0;       // first untaken frame in pending
    bool drained = false;               // soxr has given its last frame
};

}  // namespace zelvane
