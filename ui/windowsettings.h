// Everything the window holds that decides the decode, and what it makes of
// it for the decoder chain.
//
// The separation sliders mean one thing per chain:
// - standard chain: its own sum weight, exactly as before (0..100);
// - CD-4 chain: a trim of that side's difference gain, 0.12 dB a step,
//   -6 dB at 0, none in the middle (50), +6 dB at 100; a listener hears the
//   middle as "as calibrated" and each end as a clear but bounded move. The
//   larger corrections a cartridge needs belong in its calibration profile.
// Each chain keeps its own pair of positions, so that switching chains and
// back returns both to where they were.
//
// The delay trim per side (µs, either sign, within maxcorrectiondelay) is
// the CD-4 chain's only; positive delays the difference against the sum.
//
// Plain values; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "../dsp/chainsettings.h"

namespace zelvane::ui {

inline constexpr int separationmiddle = 50;
inline constexpr int separationsteps = 100;
inline constexpr double separationdbperstep = 0.12;
inline constexpr double delaytrimlimitus = maxcorrectiondelay * 1e6;

// The CD-4 chain's gain trim of a separation position, in dB.
constexpr double separationtrimdb(int position) noexcept
{
    return (position - separationmiddle) * separationdbperstep;
}

// The position nearest a gain trim in dB, held within the slider.
inline int separationposition(double db) noexcept
{
    const long position = std::lround(db / separationdbperstep) + separationmiddle;
    return static_cast<int>(std::clamp(position, 0L, static_cast<long>(separationsteps)));
}

struct windowsettings {
    // Chain kind, "30kHz level", "PreGain", the worn-record switches, the
    // capture curve, the rear monitor and the loaded profile's correction.
    // Its sepleft, sepright and trim are made from the fields below.
    chainsettings chain;
    std::array<int, 2> cd4separation{separationmiddle, separationmiddle};  // left, right
    std::array<int, 2> standardseparation{0, 0};
    std::array<double, 2> delayus{0, 0};
    bool follow = true;  // Options, Follow the playback clock
    // The devices by the description the lists show; empty: the default.
    std::string playdevice;
    std::string recdevice;
    // The calibration profile: the file it came from and its text (kept, so
    // that the next start has it even when the file has moved). Empty: none.
    std::string profilepath;
    std::string profiletext;

    std::array<int, 2>& separation() noexcept
    {
        return chain.kind == chainkind::standard ? standardseparation : cd4separation;
    }
    const std::array<int, 2>& separation() const noexcept
    {
        return chain.kind == chainkind::standard ? standardseparation : cd4separation;
    }
};

// The chain settings the worker runs with.
inline chainsettings decodersettings(const windowsettings& w) noexcept
{
    chainsettings s = w.chain;
    s.sepleft = w.standardseparation[0];
    s.sepright = w.standardseparation[1];
    s.alignsum = false;
    for (std::size_t side = 0; side < 2; ++side) {
        s.trim[side] = {};
        s.trim[side].gain = std::pow(10.0, separationtrimdb(w.cd4separation[side]) / 20.0);
        s.trim[side].delayseconds = std::clamp(w.delayus[side], -delaytrimlimitus, delaytrimlimitus) * 1e-6;
    }
    return s;
}

}  // namespace zelvane::ui
