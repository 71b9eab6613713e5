#include "testrecord/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zelvane {

fft::fft(std::size_t size) : n(size)
{
    if (size < 2 || !std::has_single_bit(size)) throw std::invalid_argument("fft: the size must be a power of two");
    twiddles.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles[k] = {std::cos(a), std::sin(a)};
    }
    const int bits = std::countr_zero(n);
    reversed.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed[i] = r;
    }
}

void fft::forward(std::span<std::complex<double>> x) const { transform(x, false); }

void fft::inverse(std::span<std::complex<double>> x) const
{
    transform(x, true);
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& v : x) v *= scale;
}

void fft::transform(std::span<std::complex<double>> x, bool inverted) const
{
    if (x.size() != n) throw std::invalid_argument("fft: the data is not of the transform's size");
    for (std::size_t i = 0; i < n; ++i)
        if (i < reversed[i]) std::swap(x[i], x[reversed[i]]);
    for (std::size_t half = 1; half < n; half *= 2) {
        const std::size_t stride = n / (2 * half);
        for (std::size_t start = 0; start < n; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                // Written out: std::complex's operator* checks for infinities
                // on every product, which costs more than the product.
                const double wr = twiddles[j * stride].real();
                const double wi = inverted ? -twiddles[j * stride].imag() : twiddles[j * stride].imag();
                const std::complex<double> b = x[start + j + half];
                const std::complex<double> t{wr * b.real() - wi * b.imag(), wr * b.imag() + wi * b.real()};
                x[start + j + half] = x[start + j] - t;
                x[start + j] += t;
            }
        }
    }
}

}  // namespace zelvane
