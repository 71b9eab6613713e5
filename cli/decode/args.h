// Command-line arguments of zelvane-decode, parsed with CLI11.
//
// parseargs() either yields the arguments or the exit status to end with:
// 0 after --help or --version, 2 after a usage error (the message and the
// usage are already printed on stderr by then).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "outputwriter.h"

namespace zelvane {

struct decodeargs {
    std::int32_t threshold = 0;  // carrier gate threshold T, 0..100
    std::int32_t gain = 0;       // pre-gain shift g, 0..8
    std::int32_t sepleft = 1;    // sum weight pL, 0..100 (1: the sum at unit gain)
    std::int32_t sepright = 1;   // sum weight pR, 0..100
    bool alignsum = false;       // line the sum path up with the difference path (not the standard output)
    std::string levels;          // CSV of per-block levels; "-" is stdout, empty is none
    bool force = false;          // replace an existing OUTPUT (never the INPUT)
    bool quiet = false;          // no progress, no summary, no notes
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
