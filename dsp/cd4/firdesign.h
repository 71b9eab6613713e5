// Linear-phase FIR designs for the CD-4 chain, in double precision, by the
// Kaiser window method: the ideal response of a band (with a shape of its own
// where the band must lift or correct something), windowed to a length that
// meets the stop-band attenuation across the transition asked for.
//
// Made once when a chain is built (they allocate); the hot loops only read
// the taps.
#pragma once

#include <complex>
#include <functional>
#include <vector>

namespace zelvane::cd4 {

// The Kaiser window's shape parameter for a stop band `stopdb` down.
double kaiserbeta(double stopdb) noexcept;
// The taps a Kaiser-window design needs for `stopdb` across a transition of
// `transitionhz` at `rate` (at least 3).
int kaiserlength(double stopdb, double transitionhz, double rate) noexcept;
// The window at t from its centre, zero beyond halfwidth.
double kaiser(double beta, double t, double halfwidth) noexcept;

// A response over frequency (Hz, positive and negative): complex gain.
using response = std::function<std::complex<double>(double hz)>;

// Taps h[0..taps) of a linear-phase filter (delay (taps - 1) / 2) whose
// response is `shape` from lowhz to highhz and zero elsewhere, windowed with
// beta. lowhz < highhz; either may be negative. A band symmetric about 0
// with a shape whose real part is even and imaginary part odd gives real
// taps (imaginary parts about 0).
std::vector<std::complex<double>> bandtaps(int taps, double rate, double lowhz, double highhz, double beta,
                                           const response& shape);

// The real taps of a low-pass with a flat pass band, cut at cutoffhz, gain 1
// at DC exactly.
std::vector<double> lowpasstaps(int taps, double rate, double cutoffhz, double beta);

}  // namespace zelvane::cd4
