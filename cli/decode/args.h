// Command-line arguments of zelvane-decode, parsed with CLI11.
//
//   zelvane-decode [options] INPUT OUTPUT           one file; OUTPUT's extension
//                                                   chooses its format
//   zelvane-decode [options] INPUT... -o DIR        a batch: each INPUT into DIR,
//                                                   named after it, --format
//                                                   (default flac), --jobs at once
//
// parseargs() either yields the arguments or the exit status to end with:
// 0 after --help or --version, 2 after a usage error (the message and the
// usage are already printed on stderr by then).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/files/soundfilewriter.h"
#include "cli/common/chainoptions.h"

namespace zelvane {

// Each job holds one staged output; the clean-up list holds maxstagedfiles.
inline constexpr int maxjobs = 32;

// The output's rate: 96000 Hz whatever the capture's, or the rate the chain
// decoded at (the capture's own where the chain runs at it).
enum class outputrate { standard, capture };

struct decodeargs {
    chainoptions chain;                // the decoder settings, the same for every file of a batch
    std::vector<std::string> notes;    // about the settings, said once before the decode
    outputrate rate = outputrate::standard;
    std::string levels;   // CSV of per-block levels; "-" is stdout, empty is none (single file only)
    bool force = false;   // replace an existing output (never an input)
    bool quiet = false;   // no progress, no summary, no notes (warnings and errors still)
    bool strict = false;  // refuse a capture whose header disagrees with the file
    bool recover = false; // decode a damaged FLAC around the damage, silence for what is lost
    std::vector<std::filesystem::path> inputs;  // one, unless a batch
    std::filesystem::path output;               // the single file's output
    std::optional<std::filesystem::path> outputdir;  // a batch's folder
    outputcontainer container = outputcontainer::wav;
    int jobs = 1;  // files decoded at once in a batch, 1..maxjobs

    bool batch() const { return outputdir.has_value(); }
};

struct parseoutcome {
    std::optional<decodeargs> args;
    int exitstatus = 0;
};

parseoutcome parseargs(int argc, char** argv);

}  // namespace zelvane
