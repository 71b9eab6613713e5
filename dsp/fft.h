// Complex discrete Fourier transforms for measurement and modelling off the
// audio path (the record model's filtering, the calibration's spectra, the
// measurements' cross-spectra), through FFTW.
//
// forward: X[k] = sum x[n] e^{-2 pi i k n / N}; inverse: the same with +i,
// divided by N, so that inverse(forward(x)) is x. Any size from 1 up.
//
// Threads: the constructor plans (FFTW's planner is shared by the process,
// so plans are made one at a time under a lock of this file's own) and
// allocates; forward() and inverse() may run on any number of threads at
// once, each on its own array, and allocate nothing. Not for the audio thread.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace zelvane {

class fft {
public:
    explicit fft(std::size_t size);  // std::invalid_argument for size 0
    ~fft();
    fft(const fft&) = delete;
    fft& operator=(const fft&) = delete;

    std::size_t size() const { return n; }
    // In place; x.size() must be size() (std::invalid_argument otherwise).
    void forward(std::span<std::complex<double>> x) const;
    void inverse(std::span<std::complex<double>> x) const;

private:
    struct plans;
    std::size_t n;
    std::unique_ptr<plans> planned;
};

// The frequency (Hz) of bin k of an n-point transform at `rate`: negative
// for the upper half, so that a response can be given for +-f.
inline double binfrequency(std::size_t k, std::size_t n, double rate)
{
    const double kk = k <= n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n);
    return kk * rate / static_cast<double>(n);
}

}  // namespace zelvane
