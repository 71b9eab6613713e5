// A plain complex FFT of one power-of-two size, for the record model's
// whole-chunk filtering. The model applies each stage of a record (the
// cutting curves, the band limits, the pickup, the converter) as its exact
// frequency response over a chunk of samples, which is simpler and more
// faithful than a cascade of designed filters; the FFT is its own so that a
// record is the same on every machine and every thread may make one at once.
//
// forward: X[k] = sum x[n] e^{-2 pi i k n / N}; inverse: the same with +i,
// divided by N, so inverse(forward(x)) is x. The constructor allocates the
// twiddle and bit-reversal tables; the transforms allocate nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace zelvane {

class fft {
public:
    explicit fft(std::size_t size);  // std::invalid_argument unless a power of two >= 2
    std::size_t size() const { return n; }
    void forward(std::span<std::complex<double>> x) const;
    void inverse(std::span<std::complex<double>> x) const;

private:
    void transform(std::span<std::complex<double>> x, bool inverted) const;
    std::size_t n;
    std::vector<std::complex<double>> twiddles;  // per pair of stages: W_4h^j, W_2h^j for j < h
    std::vector<std::size_t> reversed;
};

// The frequency (Hz) of bin k of an N-point transform at `rate`: negative
// for the upper half, so that a response can be given for +-f.
inline double binfrequency(std::size_t k, std::size_t n, double rate)
{
    const double kk = k <= n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n);
    return kk * rate / static_cast<double>(n);
}

}  // namespace zelvane
