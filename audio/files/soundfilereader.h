// The one reader of sound files for every tool: any file libsndfile reads,
// with the two kinds of damage real recorders leave handled on purpose
// instead of by libsndfile's defaults.
//
// WAV, RF64, W64 and AIFF/AIFF-C are read through riffchunks.h, by one set
// of rules for them all: the audio is the first data chunk as its size gives it, wherever
// the format chunk is; what follows it is not audio (a second data chunk, or
// bytes that are not a chunk, get one warning; an ID3v1 tag none); a format
// whose block align does not fit its samples is refused. A header that
// disagrees with the file (a cut or unfinished recording: placeholder sizes,
// sizes past the end, an audio size of 0 with audio after it) has the whole
// frames that are there decoded and one warning saying what the header
// claimed and what was found (a partial last frame is dropped and said so);
// with `strict` such a file is refused instead. Where RF64's sizes contradict
// each other the audio's size decides, with a warning.
//
// FLAC (native, or in Ogg) is decoded with libFLAC directly, because
// libsndfile neither reports a lost sync, a bad frame CRC or frames missing
// nor notices an early end when the header gives no length: any of these,
// and a checksum (MD5) that the whole stream does not match, is an error
// naming the time of the damage, or with `recover` a warning per gap, the
// lost frames given as silence (to the length the header gives, if the end
// is lost). Bytes after a complete stream that are not audio (an ID3v1 tag,
// padding) are no damage. Block sizes in the stream information that its
// frames do not have are mended, with a warning. FLAC from a pipe is refused
// with its own message (it needs a seekable file). WAV, RF64, W64 and AIFF
// (of plain samples) from a pipe have their head taken from it up to the audio
// (its tags read from it, those after the audio named as lost) and are read by the
// same rules, the audio then as it comes (to the end of the stream where the
// header gives no real size). A file of another kind whose header promises
// more than it holds is refused.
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

#include "audio/files/tags.h"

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
    // The file's tags (see tags.h); from a pipe, those before the audio.
    const tagset& tags() const;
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
