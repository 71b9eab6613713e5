// The tags a decoded file gets: its input's (see audio/files/tags.h, as the
// reader found them), with the
// ENCODER tag replaced by one that names this program, its version and the
// settings the file was decoded with, so that an archive's file says how it
// was made, e.g.
//   ENCODER=zelvane-decode 1.2.0: threshold 0, gain 0, separation left 1 right 1, standard matrix
//   ENCODER=zelvane-decode 1.2.0: CD-4 chain, flat capture, threshold 0, gain 0, decoded at 192000 Hz, output at 96000 Hz
// (the rates only where the chain did not run at 96000 Hz).
#pragma once

#include <filesystem>
#include <string>

#include "audio/files/tags.h"
#include "cli/common/chainoptions.h"

namespace zelvane {

std::string encodertag(const chainoptions& chain, int decodedrate, int outputrate);

tagset outputtags(tagset input, const chainoptions& chain, int decodedrate, int outputrate);

}  // namespace zelvane
