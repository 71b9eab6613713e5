// The one writer of sound files for every tool: N channels of 24-bit PCM at
// 96000 Hz (or another rate a tool asks for), written through libsndfile into a staged file (see stagedfile.h)
// and moved into place by finish().
//
// .wav is WAVE_FORMAT_EXTENSIBLE; it becomes RF64 on its own if it outgrows
// the 4 GiB a RIFF header can describe. Two channels carry the mask of left
// and right (0x3), four channels front-left, front-right, back-left,
// back-right (0x33); FLAC's default layouts for two and four channels are
// these, and a FLAC of four channels also says so in its
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag; W64 keeps no mask. .wav and .w64
// take the packed bytes as they stand (see rawpcm.h) through libsndfile; FLAC
// goes through libFLAC itself (see flacencoder.h).
//
// Tags (see tags.h) go where the container keeps them: FLAC's Vorbis
// comments and PICTURE blocks take every one; WAV a LIST/INFO chunk before
// the audio (see splicedwav.h) for the names that have an INFO ID (see infotags.h) and, when a tag
// has none or there are pictures, an "id3 " chunk (ID3v2) holding every tag
// and picture as well; W64 none. A name FLAC does not allow (only ASCII 0x20
// to 0x7D without '=') is written with '_' for each character it cannot hold;
// tags and pictures too large for a FLAC metadata block (16 MiB) are left
// out. What has no place is listed by tagsleftout(), for the caller to say
// so; what was changed or left out for its size by tagnotes(), in words.
//
// A writer destroyed without finish() leaves nothing behind. Write errors (a
// full disk among them, also while the header is completed) throw
// filefailure naming the target. One thread at a time; write() allocates only
// to convert for FLAC.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/files/stagedfile.h"
#include "audio/files/tags.h"
#include "dsp/samples.h"

namespace zelvane {

enum class outputcontainer { wav, flac, w64 };

inline constexpr std::string_view knownextensions = ".wav, .flac, .w64";

// The container for a file name's extension (any letter case), if it is known.
std::optional<outputcontainer> containerfor(const std::filesystem::path& output);

// The extension (".wav", ".flac", ".w64") a container's files are named with.
std::string_view extensionfor(outputcontainer container);

class flacencoder;
class splicedwav;

class soundfilewriter {
public:
    // Stages the file; `channels` from 1 to 8, `rate` in frames per second.
    soundfilewriter(const std::filesystem::path& target, outputcontainer container, int channels,
                    const tagset& tags = {}, int rate = streamrate);
    ~soundfilewriter();

    // The names of the tags that the container has no place for.
    const std::vector<std::string>& tagsleftout() const { return leftout; }
    // Each tag written in another form or left out for its size, in words
    // (starting with the target's name).
    const std::vector<std::string>& tagnotes() const { return notes; }

    // Whole interleaved frames of `channels` 24-bit little-endian samples.
    void write(std::span<const std::byte> packedframes);

    // Completes the header, closes the file and reads the header back (it
    // must give the frames written), without moving the file into place yet:
    // a write error shows here. finish() does it too.
    void close();
    // Completes the header and moves the file into place (replacing an
    // existing one only with `replace`).
    void finish(bool replace);

    const std::filesystem::path& target() const { return file.target(); }

private:
    [[noreturn]] void fail(const char* what);
    void startflac(const tagset& tags, int rate);
    void settags(const tagset& tags);
    void checkheader();

    stagedfile file;
    outputcontainer container;
    int channels;
    std::int64_t frameswritten = 0;
    bool closed = false;
    struct closesound {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };
    // WAV with tags: what libsndfile writes through (closed after `sound`).
    std::unique_ptr<splicedwav> spliced;
    std::unique_ptr<SNDFILE, closesound> sound;     // WAV and W64
    std::unique_ptr<flacencoder> flac;              // FLAC
    std::vector<std::string> leftout;
    std::vector<std::string> notes;
    std::vector<std::byte> tagchunks;  // WAV: the tag chunks, before the audio
    bool raw = false;
    std::vector<std::int32_t> ints;  // one write's worth, unless raw
};

}  // namespace zelvane
