// WAV's LIST/INFO chunk: the IDs it holds, the Vorbis comment name each is
// known by here, and the chunk read and written byte for byte (libsndfile
// reads and writes only ten of the IDs, and cannot write a long one).
//
// Every ID is kept: one in the table under its name (TRACKNUMBER from IPRT,
// where ffmpeg writes it, or ITRK), any other as INFO_<ID>, which goes back
// to the same ID in a WAV. A name in the table or of that form is written to
// INFO; the rest of a file's tags have no INFO ID (see soundfilewriter.h).
// INFO holds one value per ID: several values of a name are joined with "; ".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/files/tags.h"

namespace zelvane {

// {ID, name}; where two IDs share a name, the first is the one written.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 27> infonames{{
    {"INAM", "TITLE"},
    {"IART", "ARTIST"},
    {"IPRD", "ALBUM"},
    {"IPRT", "TRACKNUMBER"},
    {"ITRK", "TRACKNUMBER"},
    {"ICRD", "DATE"},
    {"IGNR", "GENRE"},
    {"ICMT", "COMMENT"},
    {"ICOP", "COPYRIGHT"},
    {"ISFT", "ENCODER"},
    {"IENG", "ENGINEER"},
    {"ITCH", "TECHNICIAN"},
    {"ISBJ", "SUBJECT"},
    {"IKEY", "KEYWORDS"},
    {"ISRC", "SOURCE"},
    {"ISRF", "SOURCEFORM"},
    {"IMED", "SOURCEMEDIA"},
    {"IARL", "ARCHIVALLOCATION"},
    {"ICMS", "COMMISSIONED"},
    {"ILNG", "LANGUAGE"},
    {"ICNT", "COUNTRY"},
    {"IWRI", "WRITTENBY"},
    {"IPRO", "PRODUCER"},
    {"ISTR", "PERFORMER"},
    {"IDIT", "ORIGINALDATE"},
    {"ILIC", "LICENSE"},
    {"IWEB", "WEBSITE"},
}};

inline constexpr std::string_view unknowninfoprefix = "INFO_";

// The name an ID is read as.
std::string infoname(std::string_view id);
// The ID a name is written as, if it has one.
std::optional<std::string> infoid(std::string_view name);

// The tags of one LIST chunk's payload ("INFO" and its sub-chunks); the IDs
// whose text had to be read as Latin-1 are added to `latin1`. Other LIST
// types give none.
std::vector<tag> parseinfo(std::span<const std::byte> payload, std::vector<std::string>& latin1);

// A whole LIST/INFO chunk (header and pad included) for the tags that have
// an ID; empty if none has. `ids` gets the names written.
std::vector<std::byte> renderinfo(const std::vector<tag>& tags, std::vector<std::string>& written);

}  // namespace zelvane
