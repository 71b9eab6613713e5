// Command-line arguments of zelvane-decode, parsed with CLI11.
//
// parseargs() either yields the arguments or the exit status to end with:
// 0 after --help or --version, 2 after a usage error (the message and the
// usage are already printed on stderr by then).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/common/positionoptions.h"
#include "audio/files/soundfilewriter.h"

namespace zelvane {

struct decodeargs {
    blockpositions positions = defaultpositions;
    std::string levels;  // CSV of per-block levels; "-" is stdout, empty is none
    bool force = false;  // replace an existing OUTPUT (never the INPUT)
    bool quiet = false;  // no progress, no summary, no notes
    std::filesystem::path input;
    std::filesystem::path output;
    outputcontainer container = outputcontainer::wav;
};

struct parseoutcome {
    std::optional<decodeargs> args;
    int exitstatus = 0;
};

parseoutcome parseargs(int argc, char** argv);

}  // namespace zelvane
