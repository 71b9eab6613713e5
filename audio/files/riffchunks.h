// The chunk layout of a WAV (RIFF or RIFX), RF64/BW64, Sony Wave64 or
// AIFF/AIFF-C (of uncompressed samples) file,
// read from its bytes: where the format and the audio are, what the header
// says their sizes are, and how much audio the file really holds.
//
// Why a reader of our own beside libsndfile: recorders that are killed, lose
// power or fill the disk leave placeholder sizes (0, 0x7FFFF044, 0x7FFFFFFF,
// 0xFFFFFFFF) or sizes larger than the file, a RIFF file written past 4 GiB
// has sizes that cannot count its audio, and copies get cut; libsndfile
// refuses some of these files, shortens others with only a note in its log,
// reads a data size of 0 as "no audio" however much follows, and reads the
// three containers by different rules (Wave64 takes whatever follows its
// audio for more audio). Audio that is there must not be lost for a wrong
// number in a header, nor anything else taken for audio, so this reader
// decides, by one set of rules for all three containers:
//
//   - the format chunk may come before or after the audio;
//   - a chunk of odd size whose writer left out the pad byte is read as
//     written (the next chunk is where its header is);
//   - the audio is the first data chunk, its size as the header gives it
//     (RF64: the ds64 size when the chunk's own says 0xFFFFFFFF); a data
//     chunk after it, and bytes after it that are not a chunk, are not audio;
//   - unless that size cannot be right: 0 with audio and no chunk after it
//     (unfinished), past the end of the file (cut), or a RIFF file past
//     4 GiB with audio and no chunk after the size (wrapped): then the audio
//     is every whole frame to the end of the file;
//   - a format whose block align is not its channels times its sample size
//     is refused: the frames cannot be told apart;
//   - a chunk after the audio whose size runs past the end of the file is
//     not audio and is named (the copy was cut after the audio);
//   - AIFF: COMM is the format (its frame count a second witness: where it
//     differs from the audio's size, the size decides, with a warning), SSND
//     the audio, starting after its offset; an offset past the chunk's end
//     cannot be right (warning, the audio read from the chunk's start).
//
// libsndfile still decodes the samples (see soundfilereader.h), through a
// header of ours whenever it would read the file differently.
//
// Only the layout is read: the chunk headers, RF64's ds64 sizes and the
// format chunk's bytes. Any thread; reads the file through the descriptor
// given, with pread (the file position is left alone); throws nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvane {

enum class riffkind { riff, rifx, rf64, w64, aiff };

struct chunklayout {
    riffkind kind = riffkind::riff;
    std::vector<std::byte> format;       // the format chunk's payload (WAVEFORMATEX and what follows; AIFF's COMM)
    int channels = 0;
    int rate = 0;
    int blockalign = 0;                  // bytes per frame
    std::uint64_t filesize = 0;
    std::uint64_t dataoffset = 0;        // where the audio starts
    std::uint64_t declareddata = 0;      // the audio's size as the header gives it
    std::uint64_t declaredfile = 0;      // the whole file's size as the header gives it
    std::uint64_t founddata = 0;         // the audio the file holds (what the header's size allows of it, or all
                                         // that follows when that size cannot be right)
    // The header disagrees with the file: recovered with a warning, or refused when strict.
    bool datasizeunset = false;          // the audio's size is 0 and audio follows
    bool datacut = false;                // the header's audio size runs past the end of the file
    bool datasizetoosmall = false;       // RIFF past 4 GiB: the audio runs on past the size its header can give
    bool filecut = false;                // the header's file size runs past the end of the file
    bool badoffset = false;              // AIFF: the SSND offset points past its chunk

    // Read by the rules above, where libsndfile would read it otherwise.
    bool formatafterdata = false;
    bool padmissing = false;             // an odd-sized chunk without its pad byte
    bool sizesdisagree = false;          // RF64: ds64 and the chunks' own sizes differ (see notes)
    std::uint64_t extradata = 0;         // bytes in data chunks after the first: not audio
    int extraformats = 0;                // format chunks after the first: the first describes the audio
    std::uint64_t trailingoffset = 0;    // where bytes that are not a chunk start after the audio (0: none)
    // A chunk after the audio whose size runs past the end of the file (a
    // copy cut short after its audio): not audio; said, refused when strict.
    std::uint64_t cutchunkoffset = 0;    // where its header starts (0: none)
    std::string cutchunkid;
    std::uint64_t cutchunksize = 0;      // as its header gives it

    // Why the file cannot be read at all ("" if it can), e.g. a block align
    // that does not fit the format.
    std::string refusal;
    // Where the header contradicts itself without harm to the audio, in words.
    std::vector<std::string> notes;

    // The header disagrees with the file in one of the ways above.
    bool damaged() const { return datasizeunset || datacut || datasizetoosmall || filecut || badoffset; }
    // Whether libsndfile, given the file itself, reads the audio these rules find.
    bool readasis() const;
    // Whole frames of audio found, and the bytes of a partial frame after them
    // (said and dropped; refused when strict).
    std::uint64_t wholeframes() const { return founddata / static_cast<std::uint64_t>(blockalign); }
    std::uint64_t partialbytes() const { return founddata % static_cast<std::uint64_t>(blockalign); }
    // What the header says that is not so, in words, e.g. "its data size is 0
    // but 8000000 bytes of audio follow".
    std::string describe() const;
};

// The layout of the open file `fd`, or none if it is not one of the containers
// above. A file of one of them without a format or audio chunk, or with a
// format that cannot be read, has its `refusal` set.
std::optional<chunklayout> readchunklayout(int fd);

// The layout of a stream (a pipe) from its first bytes, which end where its
// audio starts. `lengthknown` is false where the header gives no real size
// (0 or a placeholder, as a writer into a pipe leaves it): the audio is then
// all that follows, and founddata a size no stream reaches.
std::optional<chunklayout> readstreamlayout(std::span<const std::byte> head, bool& lengthknown);

// Whether the first bytes of a stream are an AIFF-C whose COMM chunk (among
// them) gives compressed samples: no layout of these rules, libsndfile's to
// read as the stream comes.
bool compressedaifc(std::span<const std::byte> head);

// A header for the audio in `layout`: the same format chunk, then a data
// chunk of the whole frames found; RIFF (RIFX for RIFX) if it fits in 4 GiB,
// RF64 otherwise; for AIFF, AIFF (or AIFF-C) with COMM's frame count and an
// SSND of those frames. The audio itself follows it as it stands in the file.
std::vector<std::byte> repairedheader(const chunklayout& layout);

}  // namespace zelvane
