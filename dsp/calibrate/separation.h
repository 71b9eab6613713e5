// Separation per third octave: how much of a band reaches the silent channel
// of its side, against the channel that plays.
//
// From a band's spectra (bandresponse.h) with a correction M on the
// difference: playing = S + s M D and silent = S - s M D (s = +1 for a front
// channel, -1 for a back one), whose powers follow from E|S|^2, E|D|^2 and
// E S D* without a second pass. With the correction the band was decoded with
// (none: pass a neutral sidecorrection) this is the separation as measured;
// with another, the separation that correction would give.
//
// Pure maths: any thread, allocates, no I/O.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "bandresponse.h"
#include "dsp/chainsettings.h"

namespace zelvane {

// The nominal third-octave centres from 100 Hz to 10 kHz (IEC 61260).
inline constexpr std::array<double, 21> thirdoctaves{100,  125,  160,  200,  250,  315,  400,  500,  630,  800, 1000,
                                                    1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000};

struct bandseparation {
    double centrehz = 0;
    // Silent against playing, dB (positive: the playing channel louder);
    // empty where the band has no signal in this third octave (its level more
    // than `rangedb` under the band's strongest third octave).
    std::optional<double> db;
};

std::vector<bandseparation> separationbythirdoctave(const crossspectra& spectra, playingoutput playing,
                                                    const sidecorrection& correction = {}, double rangedb = 40);

}  // namespace zelvane
