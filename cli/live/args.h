// Command-line arguments of zelvane-live, parsed with CLI11.
//
// parseargs() yields the arguments or the exit status to end with: 0 after
// --help, 2 after a usage error (message and usage already on stderr).
// Device indexes are checked against the device lists later, in main().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/clockfollower.h"
#include "cli/common/chainoptions.h"

namespace zelvane::live {

struct liveargs {
    bool listdevices = false;
    std::optional<int> capture;   // index in the capture list; none: the default device
    std::optional<int> playback;  // index in the playback list; none: the default device
    chainoptions chain;              // the decoder settings, as zelvane-decode takes them
    std::vector<std::string> notes;  // about the settings, said before the start
    std::optional<double> seconds;  // none: until SIGINT or SIGTERM
    std::string levels;             // CSV of per-block levels; "-" is stdout, empty is none
    std::string recordinput;        // the capture recorded to this sound file; empty is none
    bool force = false;             // replace an existing levels or recording file
    // Follow the playback clock by resampling the output: only once a drift
    // is measured (automatic), from the start (on), or never (off).
    audio::followmode follow = audio::followmode::automatic;
};

struct parseoutcome {
    std::optional<liveargs> args;
    int exitstatus = 0;
};

parseoutcome parseargs(int argc, char** argv);

// Prints "zelvane-live: <message>" and the usage hint; returns 2.
int usageerror(const std::string& message);

}  // namespace zelvane::live
