// A calibration profile: the correction of each side's difference path that
// a record's test bands measured for one cartridge, kept as a small
// versioned text file so that a listener can read it and keep it with the
// cartridge.
//
//   # any line starting with '#' is a comment; blank lines are ignored
//   zelvane-calibration 1
//   left gain 1.0234 delay-us -3.10
//   left shelf 812.0 790.5
//   right gain 0.9810 delay-us 1.25
//   right shelf 410.0 455.0
//   right carrier-crosstalk -19.7 12.5
//
// The first line that is not a comment names the format and its version.
// Then, per side ("left" or "right"), one line with the difference's gain
// (linear, negative turns the polarity) and its delay against the sum in
// microseconds, and up to four shelf lines, each a first-order shelf by its
// zero and its pole in Hz (chainsettings.h), and at most one line with the
// other wall's carrier found in this wall's capture, its level in dB (below
// 0) and its phase in degrees; a side without one keeps no crosstalk, and
// the canceller learns it from the record. A side that is not named keeps
// no correction. Numbers are decimals with '.' as the separator (an exponent
// as in 1.5e-05 is allowed), read the same whatever the locale; "inf", "nan",
// hexadecimal and ',' are refused. A side may have one gain line at most; its
// delay is within +-maxcorrectiondelay, its gain not 0, its shelves' zero and
// pole above 0 Hz. A line ending in CR LF reads as one ending in LF.
//
// Parsing and writing touch no file: the front ends read and write the
// files and name them in their errors. Not for the audio thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "chainsettings.h"

namespace zelvane {

inline constexpr int calibrationformatversion = 1;

struct calibrationprofile {
    std::array<sidecorrection, 2> sides{};
    friend bool operator==(const calibrationprofile&, const calibrationprofile&) = default;
};

struct profileerror {
    int line = 0;         // 1-based line of the text; 0 when the text as a whole is wrong (empty)
    std::string problem;  // what is wrong there, for "FILE:LINE: problem"
};

// The profile the text holds, or the first problem found in it.
struct parsedprofile {
    std::optional<calibrationprofile> profile;
    profileerror error;
};
parsedprofile parseprofile(std::string_view text);

// The text of a profile, which parseprofile() reads back to the same values
// (to the digits written: 9 significant figures). `comment` (may be empty,
// may hold several lines) goes first, each line as a '#' comment.
std::string formatprofile(const calibrationprofile& profile, std::string_view comment = {});

}  // namespace zelvane
