// Recursive sections for the CD-4 chain, designed in double precision from
// analog responses so that a curve means the same at every capture rate.
//
// The analog curves the chain needs (the RIAA replay curve, the difference's
// de-emphasis, a profile's shelves) are products of first-order factors
// (1 + s / (2 pi zero)) / (1 + s / (2 pi pole)). The plain bilinear transform
// bends such a curve towards the Nyquist frequency (at 96 kHz the RIAA curve's
// 75 us pole is 0.7 dB wrong at 15 kHz), so the sections here keep the poles
// where the impulse response puts them (z = e^{-2 pi pole / rate}) and fit the
// numerator by least squares to the analog response, magnitude and phase,
// from 10 Hz to 20 kHz: the fit's error stays in the thousandths of a dB and
// of a degree where the curve is gentle. Where it is steep (the RIAA curve's
// 75 us pole at 96 kHz leaves 0.3 dB at 12.5 kHz) the chain takes the rest
// of the error out in the path's linear-phase low-pass (see sectionresponse()).
//
// No allocation: configure() designs shelves with these on the worker's
// thread.
#pragma once

#include <complex>
#include <span>

namespace zelvane::cd4 {

// y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2]
struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The analog response prod(1 + s/(2 pi zero)) / prod(1 + s/(2 pi pole)) at f.
struct analogcurve {
    std::span<const double> zeroshz;
    std::span<const double> poleshz;  // at most 2
};

// The analog response at f, and its magnitude.
std::complex<double> analog(const analogcurve& curve, double hz) noexcept;
double magnitude(const analogcurve& curve, double hz) noexcept;

// A section's response at f.
std::complex<double> sectionresponse(const biquad& section, double hz, double rate) noexcept;

// The curve as one section at `rate`, times `gain`, fitted from 10 Hz to
// tophz (at most 0.42 rate). A path whose low-pass takes out the section's
// error at the top of the band fits only up to a few kHz, where no FIR of a
// few hundred taps could follow the error.
biquad matchedsection(const analogcurve& curve, double rate, double gain = 1, double tophz = 20000) noexcept;

// A 4th-order Butterworth high-pass at cutoffhz as two sections (bilinear
// transform, pre-warped at the cut-off: the curve's low end is far below the
// Nyquist frequency, where the transform is exact enough).
struct twosections {
    biquad first, second;
};
twosections butterworthhighpass4(double cutoffhz, double rate) noexcept;

}  // namespace zelvane::cd4
