// The tags a decoded file gets: its input's (see audio/files/tags.h), with the
// ENCODER tag replaced by one that names this program, its version and the
// settings the file was decoded with, so that an archive's file says how it
// was made, e.g.
//   ENCODER=zelvane-decode 1.1.0: threshold 0, gain 0, separation left 1 right 1, aligned matrix
#pragma once

#include <filesystem>
#include <string>

#include "audio/files/tags.h"
#include "dsp/procbuf.h"

namespace zelvane {

std::string encodertag(const blockpositions& positions);

tagset outputtags(const std::filesystem::path& input, const blockpositions& positions);

}  // namespace zelvane
