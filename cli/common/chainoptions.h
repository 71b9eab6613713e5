// The decoder chain's settings on the command line, shared by zelvane-decode
// and zelvane-live so that both take them with the same names, ranges,
// defaults and messages, and map them to the same chainsettings.
//
//   (none)                    the CD-4 chain, the decode of a record as it was cut
//   --standard                the fixed-point chain, bit for bit
//   --align-sum               the fixed-point chain with the sum lined up with
//                             the difference (the former default)
//   --threshold T, --gain G   both chains: where the blend to stereo starts (the
//                             gate's threshold in the fixed-point chain) and the
//                             pre-gain shift
//   --sep-left/--sep-right P  the fixed-point chain's sum weights; the CD-4
//                             chain trims the difference instead (a note says so)
//   --capture flat|riaa       what stands between the pickup and the converter
//                             (--capture-curve too; only that where --capture
//                             names the capture device, as in zelvane-live)
//   --calibration PROFILE     a calibration profile (audio/calibrationfile.h)
//   --trim-left/--trim-right GAIN_DB[:DELAY_US]
//                             the listener's separation trim per side, on top of
//                             the profile: the difference's gain in dB and its
//                             delay against the sum in microseconds
//   --no-declick, --no-blend, --no-crosstalk-cancel, --no-tracking,
//   --force-difference, --monitor matrix|difference
//                             the worn-record stages, each on by default but the
//                             last two
//
// The options that only the CD-4 chain reads are refused with --standard or
// --align-sum (a usage error naming both), rather than taken and ignored.
//
// Main thread only; reading the profile is the only I/O.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dsp/chainsettings.h"

namespace zelvane {

struct chainoptions {
    chainsettings settings;  // the CD-4 chain unless --standard or --align-sum
    std::string calibration;          // the profile named (empty: none), read by finishchainoptions
    std::string trimleft, trimright;  // as given, read by finishchainoptions
    std::string capture = "flat", monitor = "matrix";  // as given, read by finishchainoptions
};

// Adds the options above to `app`, to be stored into `options` as it parses;
// --capture too unless the tool has that name for something else.
void addchainoptions(CLI::App& app, chainoptions& options, bool captureisfree = true);

// After a successful parse: the combinations checked, the trims read and the
// profile loaded into options.settings. `problem` is a usage error (exit 2):
// an option the chosen chain has no use for, or a profile that cannot be
// read ("PROFILE:LINE: what is wrong there"); `notes` are for the user
// (options that are taken but that the chain does not read).
struct chainoptionsoutcome {
    std::optional<std::string> problem;
    std::vector<std::string> notes;
};
chainoptionsoutcome finishchainoptions(const CLI::App& app, chainoptions& options);

// The settings in words, for a file's ENCODER tag and the tools' messages:
// for the fixed-point chains exactly the words decoded files have always
// carried ("threshold 0, gain 0, separation left 1 right 1, standard
// matrix"); for the CD-4 chain the capture curve, threshold and gain, the
// profile's name, the trims, and the worn-record switches that differ from
// the defaults.
std::string describechain(const chainoptions& options);

}  // namespace zelvane
