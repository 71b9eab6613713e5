#include "testrecord/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zelvane {

namespace {

using cplx = std::complex<double>;

// Written out: std::complex's operator* checks for infinities on every
// product, which costs more than the product.
inline cplx mul(cplx a, cplx b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline cplx conjif(cplx a, bool c) { return c ? cplx(a.real(), -a.imag()) : a; }

}  // namespace

// Radix-2 decimation in time, two stages at a time (one pass over the data
// for each pair of stages, with each pair's twiddles in one table), after a
// bit-reversing permutation; a single radix-2 stage first when log2 n is odd.
fft::fft(std::size_t size) : n(size)
{
    if (size < 2 || !std::has_single_bit(size)) throw std::invalid_argument("fft: the size must be a power of two");
    const int bits = std::countr_zero(n);
    reversed.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed[i] = r;
    }
    for (std::size_t h = bits % 2 ? 2 : 1; h < n; h *= 4) {
        for (std::size_t j = 0; j < h; ++j) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(4 * h);
            twiddles.push_back({std::cos(a), std::sin(a)});          // W_4h^j
            twiddles.push_back({std::cos(2 * a), std::sin(2 * a)});  // W_2h^j
        }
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
    std::size_t h = 1;
    if (std::countr_zero(n) % 2) {
        for (std::size_t s = 0; s < n; s += 2) {
            const cplx a = x[s], b = x[s + 1];
            x[s] = a + b;
            x[s + 1] = a - b;
        }
        h = 2;
    }
    // W_4h^h: -i forward, +i inverse.
    const cplx quarter = inverted ? cplx(0.0, 1.0) : cplx(0.0, -1.0);
    const cplx* table = twiddles.data();
    for (; h < n; h *= 4) {
        for (std::size_t s = 0; s < n; s += 4 * h) {
            cplx* p = &x[s];
            for (std::size_t j = 0; j < h; ++j) {
                const cplx w4 = conjif(table[2 * j], inverted), w2 = conjif(table[2 * j + 1], inverted);
                const cplx a = p[j], b = mul(p[j + h], w2), c = p[j + 2 * h], d = mul(p[j + 3 * h], w2);
                const cplx a1 = a + b, b1 = a - b, c1 = c + d, d1 = c - d;
                const cplx t = mul(c1, w4), u = mul(mul(d1, w4), quarter);
                p[j] = a1 + t;
                p[j + 2 * h] = a1 - t;
                p[j + h] = b1 + u;
                p[j + 3 * h] = b1 - u;
            }
        }
        table += 2 * h;
    }
}

}  // namespace zelvane
