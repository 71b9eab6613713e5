// Reading the sound files of the record maker and the measurement, through
// libsndfile. (They write theirs with audio/files/soundfilewriter.h.)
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

namespace zelvane {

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
