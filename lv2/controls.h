// The control ports' values as the decoder's settings.
//
// A control the host left unconnected (or set to NaN) keeps its default; a
// value out of range is taken to the nearest value the port allows, as the
// Turtle description states the ranges. The standard chain runs only at
// 96000 Hz: in a session at another rate the "Standard chain" toggle has no
// effect and the CD-4 chain decodes (the fixed-point chain's filters and its
// 16-frame carrier oscillator are made for 96000 Hz; at another rate it would
// decode nothing a listener could use, and silence would look like a fault).
//
// Called from run(): allocates nothing.
#pragma once

#include <array>

#include "dsp/calibrationprofile.h"
#include "dsp/chainsettings.h"
#include "plugin.h"

namespace zelvane::lv2 {

// The trims' ranges on the ports, in dB and microseconds.
inline constexpr float maxtrimdb = 12;
inline constexpr float maxtrimus = static_cast<float>(maxcorrectiondelay * 1e6);

using controlports = std::array<float*, controlcount>;

// The settings the control inputs ask for at the session's rate, with the
// calibration profile in force.
chainsettings settingsfrom(const controlports& ports, const calibrationprofile& profile, int rate) noexcept;

}  // namespace zelvane::lv2
