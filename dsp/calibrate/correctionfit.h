// The correction of one side's difference path that leaves the least of a
// band in the silent channel.
//
// With the correction M applied to the difference, the silent channel of a
// band whose correction should be C (bandresponse.h) holds S (1 - M/C): the
// leakage |1 - M/C| is the silent channel against the playing one, frequency
// by frequency. The fit minimises the mean of its square over the measured
// points (log-spaced, so every octave counts alike), over the correction the
// chain applies (dsp/chainsettings.h):
//     M(f) = gain e^{-j 2 pi f delay} prod_k (1 + j f / zero_k) / (1 + j f / pole_k)
// by Levenberg-Marquardt over (log |gain|, delay, log zero_k, log pole_k),
// from several starts, with as many shelves (0..maxshelves) as the data
// supports: one more is kept only while it takes off at least a third of the
// leakage's power, so a band that a gain and a delay explain gets no shelf.
// The delay stays within +-maxcorrectiondelay, the shelves' corners within
// 10 Hz..40 kHz.
//
// Points that cover less than a third of an octave (a tone band) fix only a
// gain and a phase: the fit then gives the gain there and the smallest delay
// that gives the phase, and no shelf.
//
// Pure maths: any thread, allocates, no I/O.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "bandresponse.h"
#include "dsp/chainsettings.h"

namespace zelvane {

// The correction's response at a frequency, as the chain applies it: its
// analog model, the same at every capture rate.
std::complex<double> correctionresponse(const sidecorrection& correction, double hz);

struct fitoptions {
    int shelves = maxshelves;  // at most this many; 0: gain and delay only
};

struct correctionfit {
    sidecorrection correction;
    // The leakage's root mean square over the points, in dB (the silent
    // channel against the playing one), with no correction and with this one.
    double leakagebeforedb = 0;
    double leakageafterdb = 0;
    int points = 0;
    bool tone = false;  // the points were too narrow for more than gain and phase
    double tonehz = 0;  // where the tone's gain and phase were read
};

// points: every band of one side, each point's correction already signed
// (correctionpoints()). No points: a neutral correction, points = 0.
correctionfit fitcorrection(std::span<const responsepoint> points, const fitoptions& options = {});

// Closing the loop: the chain realises a correction digitally at the capture
// rate, and its sections differ from the analog model by a little (most for
// steep shelves towards the top of the band), enough to limit separation to
// 30-40 dB. So the band is decoded again with the correction in force and
// measured: the points then say what the difference still needs on top of
// what the chain did. refinedtargets() turns them into what the model must
// give for the chain to give the right thing (the model's response times the
// remaining correction), and refinecorrection() fits that from the applied
// correction (Levenberg-Marquardt from its values, so that the chain's own
// realisation stays near the one just measured; one shelf more, within
// options.shelves, where what is left needs one). A round or two is enough.
std::vector<responsepoint> refinedtargets(std::span<const responsepoint> after, const sidecorrection& applied);
correctionfit refinecorrection(std::span<const responsepoint> targets, const sidecorrection& applied,
                               const fitoptions& options = {});

// The leakage |1 - M/C| a correction leaves at one point.
double leakage(const sidecorrection& correction, const responsepoint& point);

}  // namespace zelvane
