// ID3v2 tags as WAV and AIFF keep them in a chunk ("id3 ", "ID3 ") and some
// FLAC files in front of the stream: read from and written to bytes through
// TagLib, text frames under their Vorbis comment names (TagLib's property
// names: TIT2 is TITLE, TXXX:NAME is NAME) and APIC frames as pictures.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "audio/files/tags.h"

namespace zelvane {

// The tag at the start of `bytes` (an ID3v2 header and its frames).
tagset parseid3(std::span<const std::byte> bytes);

// An ID3v2.4 tag holding `tags` (every name: TagLib writes the ones without a
// frame of their own as TXXX) and `pictures`.
std::vector<std::byte> renderid3(const tagset& tags);

}  // namespace zelvane
