/*
 * Gathers a sound file's tags into one list. readtags() picks the readers by the file's first four
 * bytes: FLAC goes to libFLAC alone, while other files get ID3v2 frames through TagLib if they are
 * RIFF or FORM, then libsndfile's string fields. Each reader opens the file by its path and
 * returns an empty list if it cannot, so they share no state.
 */
#include "audio/files/tags.h"

#include <FLAC/metadata.h>
#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <utility>

#include "audio/files/tagnames.h"

namespace zelvane {

namespace {

namespace fs = std::filesystem;

std::string uppercase(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::string magic(const fs::path& file)
{
    std::array<char, 4> bytes{};
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), bytes.size());
    // A file shorter than four bytes fails the read and gives an empty string, which matches no
    // kind.
    return in ? std::string(bytes.data(), bytes.size()) : std::string();
}

bool has(const tagset& tags, const std::string& name)
{
    return std::any_of(tags.begin(), tags.end(), [&](const tag& t) { return t.name == name; });
}

tagset flactags(const fs::path& file)
{
    tagset tags;
    FLAC__StreamMetadata* block = nullptr;
    if (!FLAC__metadata_get_tags(file.c_str(), &block) || !block) return tags;
    const auto& comments = block->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const std::string entry(reinterpret_cast<const char*>(comments.comments[i].entry), comments.comments[i].length);
        const auto equals = entry.find('=');
        // An entry without a name is skipped. Only the first '=' splits, so "COMMENT=a=b" keeps
        // "a=b" as its value.
        if (equals == std::string::npos || equals == 0) continue;
        tags.push_back({uppercase(entry.substr(0, equals)), entry.substr(equals + 1)});
    }
    // libFLAC allocated the block for the caller to free; the entries are already copied out.
    FLAC__metadata_object_delete(block);
    return tags;
}

void addproperties(tagset& tags, const TagLib::PropertyMap& properties)
{
    for (const auto& [name, values] : properties) {
        for (const auto& value : values) tags.push_back({uppercase(name.to8Bit(true)), value.to8Bit(true)});
    }
}

// ID3v2 frames kept in a RIFF or AIFF chunk.
tagset id3chunktags(const fs::path& file, const std::string& kind)
{
    tagset tags;
    if (kind == "RIFF") {
        // False skips the audio properties, as only tags are wanted.
        TagLib::RIFF::WAV::File wav(file.c_str(), false);
        if (wav.isValid() && wav.hasID3v2Tag()) addproperties(tags, wav.ID3v2Tag()->properties());
    } else if (kind == "FORM") {
        TagLib::RIFF::AIFF::File aiff(file.c_str(), false);
        if (aiff.isValid() && aiff.hasID3v2Tag()) addproperties(tags, aiff.tag()->properties());
    }
    return tags;
}

// What libsndfile reads: LIST/INFO in RIFF and RF64, AIFF's text chunks.
tagset sndfiletags(const fs::path& file)
{
    tagset tags;
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return tags;
    for (const auto& [type, name] : sndfilestringnames) {
        // The text belongs to the open handle, so it is copied before sf_close().
        if (const char* value = sf_get_string(sound, type); value && *value) tags.push_back({std::string(name), value});
    }
    sf_close(sound);
    return tags;
}

}  // namespace

tagset readtags(const fs::path& input)
{
    std::error_code error;
    // With an error code passed, a missing file gives false instead of an exception.
    if (!fs::is_regular_file(input, error)) return {};
    const std::string kind = magic(input);
    if (kind == "fLaC") return flactags(input);
    tagset tags = id3chunktags(input, kind);
    const tagset older = tags;
    // If the ID3v2 frames hold ARTIST and libsndfile finds ARTIST and DATE, only DATE is added.
    for (tag& t : sndfiletags(input)) {
        if (!has(older, t.name)) tags.push_back(std::move(t));
    }
    return tags;
}

}  // namespace zelvane
