// The tags of a sound file (artist, album, side, ...) as name and value
// pairs, named as FLAC's Vorbis comments name them (TITLE, ARTIST, ALBUM,
// DATE, GENRE, COMMENT, TRACKNUMBER, COPYRIGHT, LICENSE, ENCODER, and any
// other name a FLAC or ID3v2 tag holds), values in UTF-8, a name that holds
// several values once per value.
//
// Read from where each container keeps them:
//   FLAC       the Vorbis comment block (libFLAC)
//   WAV, RF64  the LIST/INFO chunk (libsndfile), and for RIFF WAV the
//              "id3 " chunk's ID3v2 frames (TagLib), which win over INFO
//   AIFF       its NAME, AUTH, ANNO and (c) chunks (libsndfile), and the
//              "ID3 " chunk (TagLib)
//   W64        whatever libsndfile finds
// The file is opened on its own, apart from the audio; anything but a
// regular file (a pipe, say) and anything unreadable gives no tags, since
// reading the audio reports the file's faults. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvane {

struct tag {
    std::string name;   // upper-case ASCII
    std::string value;  // UTF-8
};
using tagset = std::vector<tag>;

tagset readtags(const std::filesystem::path& input);

}  // namespace zelvane
