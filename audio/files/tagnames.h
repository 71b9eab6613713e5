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

}  // namespace zelvane
