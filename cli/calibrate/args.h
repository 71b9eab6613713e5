// Command-line arguments of zelvane-calibrate, parsed with CLI11.
//
//   zelvane-calibrate [options] CAPTURE --band CH@START-END ... [--check CH@START-END ...] -o PROFILE
//
// parseargs() either yields the arguments or the exit status to end with:
// 0 after --help or --version, 2 after a usage error, a band that cannot be
// (a channel that does not exist, an end before its start, no band for one
// side) or an output that would replace the capture (the message and the
// usage are already printed on stderr by then).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "bandoption.h"
#include "dsp/chainsettings.h"

namespace zelvane {

struct calibrateargs {
    std::filesystem::path capture;
    std::vector<bandoption> bands;  // the fitted ones first, then those only checked
    std::filesystem::path profile;
    capturecurve curve = capturecurve::flat;
    int shelves = maxshelves;  // at most this many per side
    bool force = false;        // replace an existing profile (never the capture)
    bool quiet = false;        // print nothing but warnings and errors
    bool strict = false;       // refuse a capture whose header disagrees with the file
    bool recover = false;      // read a damaged FLAC around the damage
};

struct calibrateparse {
    std::optional<calibrateargs> args;
    int exitstatus = 0;
};

calibrateparse parseargs(int argc, char** argv);

}  // namespace zelvane
