// The capture file: any stereo file libsndfile reads, delivered as 96000 Hz
// frames in the capture layout (left, right; 24-bit little-endian).
//
// Integer samples arrive bit-exact: bits 8..31 of libsndfile's 32-bit ints (a
// 24-bit sample v as v * 256), or for a 24-bit little-endian PCM file at 96000
// Hz the file's own bytes (see rawio.h). Floating-point samples (-1..1) are
// scaled by 2^31 like integer PCM, rounded and clipped at full scale. Files above 96000 Hz pass through
// libsoxr at very high quality; files below 96000 Hz are refused, since the
// 30 kHz carrier band does not fit. Every problem (missing, not audio, wrong channel count, rate
// too low, truncated or corrupt data) throws filefailure naming the input.
// Memory stays bounded by one read chunk whatever the file's length.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace zelvane {

inline constexpr int inputchannels = 2;
inline constexpr int decoderate = 96000;

class inputreader {
public:
    explicit inputreader(std::filesystem::path input);

    int filerate() const { return info.samplerate; }
    bool resampling() const { return resampler != nullptr; }
    // Frames at 96000 Hz the file is expected to give (after resampling, an
    // estimate to within a frame or two).
    std::int64_t expectedframes() const;

    // Fills `capture` with as many whole frames as it can hold and returns the
    // number of frames given; less only at the end of the file.
    std::size_t read(std::span<std::byte> capture);

private:
    std::size_t readraw(std::span<std::byte> capture);
    std::size_t readfile(std::span<std::int32_t> samples);
    sf_count_t readfloats(std::int32_t* samples, sf_count_t frames);
    // Checks, once the file gives fewer frames than asked for, that it ended
    // where its header said and without an error.
    void checkend();
    std::size_t readresampled(std::span<std::int32_t> samples);
    [[noreturn]] void fail(const std::string& problem) const;

    std::filesystem::path path;
    SF_INFO info{};
    struct closesound {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };
    std::unique_ptr<SNDFILE, closesound> sound;
    bool raw = false;                // the file's bytes are the capture layout
    bool floating = false;           // samples are floating point: read as doubles and scaled
    std::vector<double> doubles;     // one read's worth of them
    std::vector<std::int32_t> ints;  // one read's worth of libsndfile ints, unless raw
    std::int64_t framesread = 0;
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
