// The chunk layout of a WAV (RIFF or RIFX), RF64/BW64 or Sony Wave64 file,
// read from its bytes: where the format and the audio are, what the header
// says their sizes are, and how much audio the file really holds.
//
// Why a reader of our own beside libsndfile: recorders that are killed, lose
// power or fill the disk leave placeholder sizes (0, 0x7FFFF044, 0x7FFFFFFF,
// 0xFFFFFFFF) or sizes larger than the file, a RIFF file written past 4 GiB
// has sizes that cannot count its audio, and copies get cut; libsndfile
// refuses some of these files, shortens others with only a note in its log,
// and reads a data size of 0 as "no audio" however much follows. Audio that
// is there must not be lost for a wrong number in a header, so this reader
// finds it; libsndfile still decodes the samples (see soundfilereader.h).
//
// Only the layout is read: the RIFF header, the chunk headers up to the audio
// (with RF64's ds64 sizes) and the format chunk's bytes. Any thread; reads the
// file through the descriptor given, with pread (the file position is left
// alone); throws nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvane {

enum class riffkind { riff, rifx, rf64, w64 };

struct chunklayout {
    riffkind kind = riffkind::riff;
    std::vector<std::byte> format;       // the format chunk's payload (WAVEFORMATEX and what follows)
    int channels = 0;
    int rate = 0;
    int blockalign = 0;                  // bytes per frame
    std::uint64_t filesize = 0;
    std::uint64_t dataoffset = 0;        // where the audio starts
    std::uint64_t declareddata = 0;      // the audio's size as the header gives it
    std::uint64_t declaredfile = 0;      // the whole file's size as the header gives it
    std::uint64_t founddata = 0;         // the audio the file holds (what the header's size allows of it, or all
                                         // that follows when that size cannot be right)
    bool datasizeunset = false;          // the audio's size is 0 and audio follows
    bool datacut = false;                // the header's audio size runs past the end of the file
    bool datasizetoosmall = false;       // RIFF past 4 GiB: the audio runs on past the size its header can give
    bool filecut = false;                // the header's file size runs past the end of the file

    // The header disagrees with the file in one of the ways above.
    bool damaged() const { return datasizeunset || datacut || datasizetoosmall || filecut; }
    // Whole frames of audio found, and the bytes of a partial frame after them.
    std::uint64_t wholeframes() const { return founddata / static_cast<std::uint64_t>(blockalign); }
    std::uint64_t partialbytes() const { return founddata % static_cast<std::uint64_t>(blockalign); }
    // What the header says that is not so, in words, e.g. "its data size is 0
    // but 8000000 bytes of audio follow".
    std::string describe() const;
};

// The layout of the open file `fd`, or none if it is not one of the containers
// above, has no format or no data chunk before its end, or a format the
// frame size cannot be read from.
std::optional<chunklayout> readchunklayout(int fd);

// A header for the audio in `layout`: the same format chunk, then a data
// chunk of the whole frames found; RIFF (RIFX for RIFX) if it fits in 4 GiB,
// RF64 otherwise. The audio itself follows it as it stands in the file.
std::vector<std::byte> repairedheader(const chunklayout& layout);

}  // namespace zelvane
