// The tags of a sound file (artist, album, side, ...) as name and value
// pairs, named as FLAC's Vorbis comments name them (TITLE, ARTIST, ALBUM,
// DATE, GENRE, COMMENT, TRACKNUMBER, COPYRIGHT, ENCODER, and any other name
// a FLAC or ID3v2 tag holds; a LIST/INFO ID by its name in infotags.h, or
// INFO_<ID> if it has none), values in UTF-8, a name that holds several
// values once per value; and the pictures (cover art) a file carries.
//
// Read from where each container keeps them:
//   FLAC       the Vorbis comment and PICTURE blocks (libFLAC), also in Ogg
//              FLAC and behind an ID3v2 tag, whose frames are read too
//              (TagLib; the Vorbis comments win)
//   WAV, RF64  every LIST/INFO chunk, wherever it is in the file, and the
//              "id3 " chunk's ID3v2 frames and pictures (TagLib), which win
//              over INFO
//   AIFF       its NAME, AUTH, ANNO and (c) chunks, and the
//              "ID3 " chunk (TagLib)
//   W64        every list chunk holding INFO, as WAV's LIST
// Text that is not UTF-8 is read as Latin-1 (INFO's historical encoding),
// and a Vorbis comment without a name is left out: each is said in one
// warning. Reading from bytes (a pipe's head) takes the RIFF family's and AIFF's chunks
// that are there. Unreadable files give no tags, since reading the audio
// reports the file's faults. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zelvane {

struct tag {
    std::string name;   // upper-case ASCII
    std::string value;  // UTF-8
};

// A FLAC PICTURE block's (or an ID3v2 APIC frame's) fields.
struct picture {
    std::uint32_t type = 3;  // ID3v2's picture types: 3 the front cover
    std::string mime;        // "image/jpeg"
    std::string description; // UTF-8
    std::uint32_t width = 0, height = 0, depth = 0, colors = 0;  // 0: not known
    std::vector<std::byte> data;
};

struct tagset {
    std::vector<tag> texts;
    std::vector<picture> pictures;
    bool empty() const { return texts.empty() && pictures.empty(); }
};

using tagwarning = std::function<void(const std::string&)>;

tagset readtags(const std::filesystem::path& input, const tagwarning& warn = {});

// The tags in the first bytes of a WAV, RF64, W64 or AIFF file, as a pipe gives them:
// the chunks before the audio.
tagset readheadtags(const std::filesystem::path& input, std::span<const std::byte> head, const tagwarning& warn = {});

}  // namespace zelvane
