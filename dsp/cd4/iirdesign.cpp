/*
 * Turns analog curves and a Butterworth prototype into digital biquad coefficients, and evaluates
 * both kinds of response at a given frequency. For a fitted section, the poles are mapped first
 * and fix the denominator; the numerator then comes from a small linear system built on the analog
 * response and solved by elimination. The high-pass skips the fit and uses closed formulas.
 * Nothing is kept between calls.
 */
#include "dsp/cd4/iirdesign.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace zelvane::cd4 {

namespace {

using cplx = std::complex<double>;

}  // namespace

cplx analog(const analogcurve& curve, double hz) noexcept
{
    cplx h = 1;
    // Corners are in Hz, so the 2 pi cancels and s / (2 pi z) becomes j hz / z. At hz = z the
    // factor is 1 + j, a lift of 3 dB.
    for (double z : curve.zeroshz) h *= cplx(1, hz / z);
    for (double p : curve.poleshz) h /= cplx(1, hz / p);
    return h;
}

cplx sectionresponse(const biquad& s, double hz, double rate) noexcept
{
    const cplx z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

namespace {

// Solves the n x n system a x = b in place (n <= 3; Gaussian elimination with
// partial pivoting).
template <std::size_t n>
std::array<double, n> solve(std::array<std::array<double, n>, n> a, std::array<double, n> b) noexcept
{
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    std::array<double, n> x{};
    for (std::size_t c = n; c-- > 0;) {
        double v = b[c];
        for (std::size_t k = c + 1; k < n; ++k) v -= a[c][k] * x[k];
        x[c] = v / a[c][c];
    }
    return x;
}

}  // namespace

double magnitude(const analogcurve& curve, double hz) noexcept { return std::abs(analog(curve, hz)); }

biquad matchedsection(const analogcurve& curve, double rate, double gain, double tophz) noexcept
{
    biquad s;
    const std::size_t poles = curve.poleshz.size();
    // A pole at 1000 Hz and a rate of 48000 gives exp(-0.131), about 0.877. An absent pole stays
    // at 0, which turns its factor into 1 and makes a2 vanish.
    const double p0 = poles > 0 ? std::exp(-2 * std::numbers::pi * curve.poleshz[0] / rate) : 0;
    const double p1 = poles > 1 ? std::exp(-2 * std::numbers::pi * curve.poleshz[1] / rate) : 0;
    s.a1 = -(p0 + p1);
    s.a2 = p0 * p1;

    // Least squares on B(e^{jw}) = H(f) A(e^{jw}), relative to |H A|, over a
    // logarithmic grid: linear in b0, b1, b2.
    constexpr int points = 64;
    const double top = std::min(tophz, 0.42 * rate);
    std::array<std::array<double, 3>, 3> normal{};
    std::array<double, 3> right{};
    for (int i = 0; i < points; ++i) {
        // Equal ratios between points give each octave the same say: with top at 20000 the points
        // run from 10 Hz in steps of about 1.128.
        const double hz = 10 * std::pow(top / 10, i / double(points - 1));
        const double w = 2 * std::numbers::pi * hz / rate;
        const cplx z1 = std::polar(1.0, -w);
        const cplx target = analog(curve, hz) * (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
        // Dividing by |target|^2 makes the errors relative, so the curve's quiet end counts as
        // much as its loud one.
        const double weight = 1 / std::norm(target);
        const std::array<cplx, 3> basis{1.0, z1, z1 * z1};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c)
                normal[r][c] += weight * std::real(std::conj(basis[r]) * basis[c]);
            right[r] += weight * std::real(std::conj(basis[r]) * target);
        }
    }
    if (poles < 2) {
        // One pole: the numerator has two terms; pin b2 at zero.
        normal[2] = {0, 0, 1};
        right[2] = 0;
        // With b2 held at zero, its column leaves the other equations, and a 2 x 2 fit for b0 and
        // b1 remains.
        normal[0][2] = normal[1][2] = 0;
    }
    const auto b = solve<3>(normal, right);
    s.b0 = gain * b[0];
    s.b1 = gain * b[1];
    s.b2 = gain * b[2];
    return s;
}

twosections butterworthhighpass4(double cutoffhz, double rate) noexcept
{
    const auto section = [&](double q) {
        const double w0 = 2 * std::numbers::pi * cutoffhz / rate;
        const double alpha = std::sin(w0) / (2 * q);
        const double c = std::cos(w0);
        const double a0 = 1 + alpha;
        biquad s;
        // The numerator is a multiple of (1 - z^-1)^2, so b0 + b1 + b2 = 0 and DC is blocked.
        // Dividing by a0 gives the leading 1 that biquad implies.
        s.b0 = (1 + c) / 2 / a0;
        s.b1 = -(1 + c) / a0;
        s.b2 = (1 + c) / 2 / a0;
        s.a1 = -2 * c / a0;
        s.a2 = (1 - alpha) / a0;
        return s;
    };
    // The two pole pairs of a 4th-order Butterworth: Q = 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
    return {section(1 / (2 * std::cos(std::numbers::pi / 8))), section(1 / (2 * std::cos(3 * std::numbers::pi / 8)))};
}

}  // namespace zelvane::cd4
