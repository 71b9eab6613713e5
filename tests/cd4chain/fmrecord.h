// A small ideal CD-4 capture for the chain's unit checks, written from the
// system's description (not from the decoder): per wall, the sum through the
// RIAA recording curve and a 30 kHz carrier whose phase is the exact
// integral of its frequency, the difference pre-emphasised by the default
// FM/PM transition, in closed form (no filters, so nothing of the decoder's
// design leaks in). Tones only, each given as A cos(2 pi f t + phase).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/cd4/cd4constants.h"

namespace zelvane::test {

struct tone {
    double hz = 1000;
    double amplitude = 0;
    double phase = 0;
};

struct wallsignal {
    std::vector<tone> sum;
    std::vector<tone> difference;
    double carrierdbfs = -20;   // the carrier's amplitude as a sine; below -300: none
    double speed = 1;           // 1.005: the turntable 0.5 % fast (the carrier only)
    double wowdepth = 0;        // 0.001: 0.1 % of speed, peak
    double wowhz = 0.55;
    // The difference's tones as narrow-band FM with the lower sideband
    // taken away (what the cut's 20 kHz band edge does to a difference above
    // 10 kHz): the carrier plus each tone's upper sideband only, to first
    // order in the modulation index (keep the deviations small).
    bool upperonly = false;
};

struct cutting {
    // The chain's documented defaults (the system publishes neither).
    double deviationperunit = cd4::deviationperunit;  // Hz of deviation for a difference of 1
    double transitionhz = cd4::transitionhz;          // FM/PM transition of the pre-emphasis
    bool riaasum = true;             // the sum cut with the RIAA recording curve (a flat capture)
    // Played through a phono stage: the sum comes out flat and the carrier
    // through the replay curve, taken as its gain and phase at the rest
    // carrier (exact enough for a carrier swinging by a few hundred Hz).
    bool phonostage = false;
};

// The RIAA recording curve (3180, 318, 75 us), 0 dB at 1 kHz.
std::complex<double> riaarecording(double hz);

// frames of stereo 24-bit little-endian capture at rate.
std::vector<std::byte> makecapture(int rate, std::size_t frames, const std::array<wallsignal, 2>& walls,
                                   const cutting& cut = {});

// One output channel (0 FL, 1 FR, 2 BL, 3 BR) of a playback buffer as floats.
std::vector<double> channel(const std::vector<std::byte>& playback, int index);

// The complex amplitude of f in x[from, from + count) (A e^{j phase} for
// A cos(2 pi f n / rate + phase), n counted from 0 of x): count should hold
// whole periods of every tone present.
std::complex<double> toneat(const std::vector<double>& x, int rate, double hz, std::size_t from, std::size_t count);

double db(double ratio);

}  // namespace zelvane::test
