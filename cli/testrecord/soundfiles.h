// Reading and writing the sound files of the record maker and the
// measurement, through libsndfile.
//
// Written files are 24-bit PCM, WAV or FLAC by the name's extension. They are
// staged (see stagedfile.h) and moved into place only by commit(), so a
// failed run never leaves a partial file.
//
// Every failure throws filefailure, which names the file and the problem;
// the programs print it and exit with status 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audio/files/filefailure.h"
#include "audio/files/stagedfile.h"

namespace zelvane {

// Refuses an output that is the input, or that exists and may not be
// replaced; refuses a name that is neither .wav nor .flac.
void checkoutputpath(const std::filesystem::path& output, const std::filesystem::path* input, bool replace);

class soundwriter {
public:
    soundwriter(const std::filesystem::path& target, int channels, int rate);
    ~soundwriter();
    soundwriter(const soundwriter&) = delete;
    soundwriter& operator=(const soundwriter&) = delete;

    // Interleaved samples, 1.0 = full scale; rounded to 24 bits.
    void write(std::span<const double> interleaved);
    // Closes the file and moves it to the target (replacing it if `replace`).
    void commit(bool replace);

private:
    stagedfile staged;
    SNDFILE* file = nullptr;
    int channels;
    std::vector<std::int32_t> buffer;
};

class soundreader {
public:
    explicit soundreader(const std::filesystem::path& path);
    ~soundreader();
    soundreader(const soundreader&) = delete;
    soundreader& operator=(const soundreader&) = delete;

    int channels() const { return info.channels; }
    int rate() const { return info.samplerate; }
    std::int64_t frames() const { return info.frames; }
    const std::filesystem::path& path() const { return name; }

    // Up to `out.size() / channels()` frames, 1.0 = full scale; returns the
    // frames read (0 at the end).
    std::size_t read(std::span<double> out);

private:
    std::filesystem::path name;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

}  // namespace zelvane
