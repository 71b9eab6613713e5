// The decoded four-channel file: 96000 Hz, 24-bit PCM, front-left,
// front-right, back-left, back-right, written through libsndfile into a
// staged file and moved into place by finish().
//
// .wav is WAVE_FORMAT_EXTENSIBLE with channel mask 0x33; it becomes RF64 on
// its own if it outgrows the 4 GiB a RIFF header can describe. .wav and .w64
// take the playback bytes as they stand (see rawio.h); FLAC takes them as
// ints. Write errors (a full disk among them) throw filefailure naming the
// output.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/common/stagedfile.h"

namespace zelvane {

enum class outputcontainer { wav, flac, w64 };

inline constexpr std::string_view knownextensions = ".wav, .flac, .w64";

// The container for a file name's extension (any letter case), if it is known.
std::optional<outputcontainer> containerfor(const std::filesystem::path& output);

inline constexpr int outputchannels = 4;
inline constexpr int outputrate = 96000;

class outputwriter {
public:
    outputwriter(const std::filesystem::path& output, outputcontainer container);
    // Four-channel frames in the playback layout (24-bit little-endian).
    void write(std::span<const std::byte> playback);

    // Completes the header and closes the file, without moving it into place
    // yet: a write error shows here. finish() does it too.
    void close();
    // Completes the header and moves the file into place.
    void finish(bool replace);

private:
    [[noreturn]] void fail(const char* what);

    stagedfile file;
    struct closesound {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };
    std::unique_ptr<SNDFILE, closesound> sound;
    bool raw = false;
    std::vector<std::int32_t> ints;  // one write's worth, unless raw
};

}  // namespace zelvane
