// Reading a calibration profile file for the plugin: on the host's worker
// thread (a patch:Set of the parameter) or in the state's restore(), never
// in run(). The plugin may use only dsp/, so it reads the file itself and
// hands the text to parseprofile() (dsp/calibrationprofile.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "dsp/calibrationprofile.h"

namespace zelvane::lv2 {

// A profile is a few lines; anything larger is not one.
inline constexpr std::size_t maxprofilebytes = 64 * 1024;

struct profileload {
    std::optional<calibrationprofile> profile;
    // Set when profile is not: the file and what is wrong, as one line:
    // "PATH: cannot be read: No such file or directory", "PATH:3: problem".
    std::string error;
};

// An empty path is no profile at all (the parameter cleared): an empty,
// correct profile.
profileload loadprofilefile(const std::string& path);

}  // namespace zelvane::lv2
