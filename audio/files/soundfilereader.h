// The one reader of sound files for every tool: any file libsndfile reads,
// with the two kinds of damage real recorders leave handled on purpose
// instead of by libsndfile's defaults.
//
// WAV, RF64 and W64 whose header disagrees with the file (a cut or unfinished
// recording: placeholder sizes, sizes past the end, an audio size of 0 with
// audio after it) are read through riffchunks.h: the whole frames that are
// there are decoded and one warning says what the header claimed and what was
// found (a partial last frame is dropped and said so); with `strict` such a
// file is refused instead. FLAC is decoded with libFLAC directly, because
// libsndfile neither reports a lost sync or a bad frame CRC nor notices an
// early end when the header gives no length: any of these is an error naming
// the time of the damage, or with `recover` a warning per gap, the lost frames
// given as silence. FLAC from a pipe is refused with its own message (it needs
// a seekable file). A file of another kind whose header promises more than it
// holds is refused.
//
// Samples come as libsndfile's 32-bit ints (a 24-bit sample v as v * 256), as
// doubles (1.0 = full scale), or, for 24-bit little-endian PCM in a RIFF
// family file, as the file's own bytes. Reads give whole frames, as many as
// asked for but at the end; the end is checked (every frame the header
// promises arrived, no read error), and problems throw filefailure naming the
// file. Memory stays bounded by one read and one FLAC frame. One thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelvane {

struct readoptions {
    bool strict = false;   // refuse a header that disagrees with the file
    bool recover = false;  // FLAC: decode around damage, silence for lost frames
    // Told each warning (starting with the file's name); never null.
    std::function<void(const std::string&)> warn = [](const std::string&) {};
};

class soundfilereader {
public:
    soundfilereader(const std::filesystem::path& file, readoptions options);
    ~soundfilereader();
    soundfilereader(const soundfilereader&) = delete;
    soundfilereader& operator=(const soundfilereader&) = delete;

    const std::filesystem::path& path() const;
    int channels() const;
    int rate() const;
    // The frames the file says it holds; none when it does not say (a
    // streamed FLAC, a pipe).
    std::optional<std::int64_t> frames() const;
    // Samples are floating point (-1..1): readints() would not scale them.
    bool floating() const;
    // readpacked() gives the file's own bytes (24-bit little-endian PCM).
    bool packed24() const;

    // Up to samples.size() / channels() whole frames; 0 at the end.
    std::size_t readints(std::span<std::int32_t> samples);
    std::size_t readdoubles(std::span<double> samples);
    // Only when packed24(): up to bytes.size() / (3 * channels()) frames.
    std::size_t readpacked(std::span<std::byte> bytes);

    class source;

private:
    std::unique_ptr<source> impl;
};

}  // namespace zelvane
