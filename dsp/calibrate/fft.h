// A plain radix-2 FFT for the calibration's spectra: the measurement runs off
// the audio path, once per band, so clarity wins over speed (and dsp/ links
// nothing but the standard library).
#pragma once

#include <complex>
#include <span>

namespace zelvane {

// In place, forward (e^{-j 2 pi k n / N}), unscaled. x.size() must be a power
// of two (anything else is a programming error and throws
// std::invalid_argument).
void fft(std::span<std::complex<double>> x);

}  // namespace zelvane
