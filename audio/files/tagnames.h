// The tag names that libsndfile reads and writes as its string fields (in a
// WAV's LIST/INFO chunk, AIFF's text chunks), with the Vorbis comment name
// each one is known by here. Names outside this table have no place in those
// chunks.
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
