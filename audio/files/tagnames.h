// The tag names that libsndfile reads as its string fields, with the Vorbis
// comment name each one is known by here: AIFF's text chunks are read through
// them (WAV's LIST/INFO chunk is read and written by infotags.h, which keeps
// every ID).
#pragma once

#include <sndfile.h>

#include <array>
#include <string_view>
#include <utility>

namespace zelvane {

inline constexpr std::array<std::pair<int, std::string_view>, 10> sndfilestringnames{{
    {SF_STR_TITLE, "TITLE"},
    {SF_STR_ARTIST, "ARTIST"},
    {SF_STR_ALBUM, "ALBUM"},
    {SF_STR_TRACKNUMBER, "TRACKNUMBER"},
    {SF_STR_DATE, "DATE"},
    {SF_STR_GENRE, "GENRE"},
    {SF_STR_COMMENT, "COMMENT"},
    {SF_STR_COPYRIGHT, "COPYRIGHT"},
    {SF_STR_LICENSE, "LICENSE"},
    {SF_STR_SOFTWARE, "ENCODER"},
}};

// AIFF's own text chunks, by the names libsndfile reads them as, for a head
// taken from a pipe (libsndfile reads them from a file).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> aifftextchunks{{
    {"NAME", "TITLE"},
    {"AUTH", "ARTIST"},
    {"ANNO", "COMMENT"},
    {"(c) ", "COPYRIGHT"},
}};

}  // namespace zelvane
