// An ideal reading of a capture, written for the tests and sharing nothing
// with any decoder: the whole capture's spectrum at once, the carrier band
// kept as an analytic signal (positive frequencies only), mixed down by the
// rest carrier, and its unwrapped phase. Its phase is the carrier's phase
// deviation exactly, with no filter delay, so a delay between what the model
// cut into the sum and into the difference shows as it is.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/fft.h"

namespace zelvane::testing {

// The capture zero-padded to a power of two.
inline std::vector<std::complex<double>> padded(std::span<const double> x)
{
    std::size_t n = 2;
    while (n < x.size()) n *= 2;
    std::vector<std::complex<double>> z(n);
    for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i];
    return z;
}

// The carrier's phase deviation (turns) against carrierhz, per frame, from
// what lies between lowhz and highhz.
inline std::vector<double> carrierphase(std::span<const double> x, double rate, double carrierhz, double lowhz = 18000,
                                        double highhz = 47000)
{
    std::vector<std::complex<double>> z = padded(x);
    const fft t(z.size());
    t.forward(z);
    for (std::size_t k = 0; k < z.size(); ++k) {
        const double f = binfrequency(k, z.size(), rate);
        z[k] *= (f >= lowhz && f <= highhz) ? 2.0 : 0.0;
    }
    t.inverse(z);
    std::vector<double> phase(x.size());
    double last = 0, unwrapped = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double turns = carrierhz * static_cast<double>(i) / rate;
        const std::complex<double> base = z[i] * std::polar(1.0, -2.0 * std::numbers::pi * (turns - std::floor(turns)));
        const double a = std::arg(base) / (2.0 * std::numbers::pi);
        double step = a - last;
        step -= std::nearbyint(step);
        unwrapped += step;
        last = a;
        phase[i] = unwrapped;
    }
    return phase;
}

// The complex amplitude of x at f over [from, from + length): a single DFT
// bin (length a whole number of periods for an exact reading).
inline std::complex<double> tone(std::span<const double> x, double rate, double f, std::size_t from, std::size_t length)
{
    std::complex<double> acc = 0;
    for (std::size_t i = from; i < from + length; ++i)
        acc += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
    return acc * (2.0 / static_cast<double>(length));
}

}  // namespace zelvane::testing
