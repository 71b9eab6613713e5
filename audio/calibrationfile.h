// Calibration profiles as files: reading one into a calibrationprofile for
// every front end (zelvane-decode, zelvane-live, the window), and writing one
// for zelvane-calibrate and the window's "Store config". The text's format is
// dsp/calibrationprofile.h's.
//
// Reading: a file that cannot be read, is not a regular file, is larger than
// any profile (64 KiB) or does not parse throws profilefailure, whose message
// is "FILE:LINE: problem" (or "FILE: problem" when no one line is at fault).
// Writing: staged (audio/files/stagedfile.h), so a failed or interrupted write
// never leaves a partial profile under the name; an existing file is
// replaced only with `replace`, the capture it was measured from never.
// Failures throw filefailure naming the file. Any thread but the audio one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio/files/filefailure.h"
#include "dsp/calibrationprofile.h"

namespace zelvane {

inline constexpr std::uintmax_t largestprofilebytes = 64 * 1024;

class profilefailure : public filefailure {
public:
    // line 0: the file as a whole.
    profilefailure(const std::filesystem::path& file, int line, const std::string& problem);
    const std::filesystem::path& file() const noexcept { return where; }
    int line() const noexcept { return at; }

private:
    std::filesystem::path where;
    int at;
};

calibrationprofile readcalibrationfile(const std::filesystem::path& file);

// `comment` goes at the top as '#' lines (formatprofile). `input`, when
// given, is a file the profile must never replace (the capture).
void writecalibrationfile(const std::filesystem::path& file, const calibrationprofile& profile, std::string_view comment,
                          bool replace, const std::filesystem::path* input = nullptr);

}  // namespace zelvane
