// The kernels' plain loops, written once and compiled by each level's file
// for its own instruction set (the compiler vectorises them for that target),
// so every level keeps the same integer semantics: unsigned lanes give the low
// 32 bits of products and sums, as the wrapping helpers do.
//
// Internal to dsp/fast/.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/discriminator.h"
#include "dsp/fir.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "dsp/wrap.h"
#include "kernels.h"

namespace zelvane::kernelbodies {

// Capture frames to pre-gained samples of both channels, one frame at a time.
[[gnu::always_inline]] inline void unpackframes(const std::byte* in, std::size_t n, int gain, std::int32_t* left,
                                                std::int32_t* right) noexcept
{
    for (std::size_t m = 0; m < n; ++m) {
        left[m] = pregain(unpack24(in + m * captureframebytes), gain);
        right[m] = pregain(unpack24(in + m * captureframebytes + 3), gain);
    }
}

// Eight (or sixteen) outputs at a time, one lane each: every tap is one
// broadcast coefficient times neighbouring inputs. Unsigned lanes give
// exactly the low 32 bits of each product and sum, as the scalar filter does.
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));

// x points at the first input; x[-1 .. -(taps - 1)] hold the history. With a
// symmetric table (coef[taps - 1 - i] == coef[i]) the two samples that share a
// coefficient are added first: c*a + c*b == c*(a + b) modulo 2^32, so the
// result is the same with half the multiplications.
template <class vec, int taps, bool symmetric>
[[gnu::always_inline]] inline void firrun(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out,
                                          std::size_t n) noexcept
{
    constexpr std::size_t lanes = sizeof(vec) / sizeof(std::uint32_t);
    vec c[taps];
    for (int i = 0; i < taps; ++i) c[i] = vec{} + static_cast<std::uint32_t>(coef[i]);
    std::size_t m = 0;
    for (; m + lanes <= n; m += lanes) {
        vec acc{};
        if constexpr (symmetric) {
            for (int i = 0; i < taps / 2; ++i) {
                vec a, b;
                std::memcpy(&a, x + m - i, sizeof a);
                std::memcpy(&b, x + m - (taps - 1 - i), sizeof b);
                acc += (a + b) * c[i];
            }
            if constexpr (taps % 2 != 0) {
                vec v;
                std::memcpy(&v, x + m - taps / 2, sizeof v);
                acc += v * c[taps / 2];
            }
        } else {
            for (int i = 0; i < taps; ++i) {
                vec v;
                std::memcpy(&v, x + m - i, sizeof v);
                acc += v * c[i];
            }
        }
        std::memcpy(out + m, &acc, sizeof acc);
    }
    for (; m < n; ++m) {
        std::uint32_t sum = 0;
        for (int i = 0; i < taps; ++i)
            sum += static_cast<std::uint32_t>(x[static_cast<std::ptrdiff_t>(m) - i]) * static_cast<std::uint32_t>(coef[i]);
        out[m] = static_cast<std::int32_t>(sum);
    }
}

[[gnu::always_inline]] inline void mixbody(const std::int32_t* b, const std::int32_t* cos, const std::int32_t* sin,
                                           std::int32_t* i, std::int32_t* q, std::size_t n) noexcept
{
    for (std::size_t m = 0; m < n; ++m) {
        const auto bm = static_cast<std::uint32_t>(b[m] >> 16);
        i[m] = static_cast<std::int32_t>(static_cast<std::uint32_t>(cos[m]) * bm) >> 16;
        q[m] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sin[m]) * bm) >> 16;
    }
}

// wrapphasestep(): phases lie in -32768..32768, so the difference needs at
// most one turn added or taken away.
[[gnu::always_inline]] inline void stepsbody(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept
{
    for (std::size_t m = 0; m < n; ++m) {
        std::int32_t s = phase[m] - phase[static_cast<std::ptrdiff_t>(m) - 1];
        s = s > halfturn ? s - fullturn : s;
        s = s < -halfturn ? s + fullturn : s;
        d[m] = s;
    }
}

constexpr double pi = std::numbers::pi;
constexpr double tanpi8 = 0.41421356237309503;  // tan(pi/8), the reduction boundary

// atan(u) = u - u^3/3 + u^5/5 - ...: the coefficients of u^(2k+1), the
// series' fifteen terms that every path evaluates. For |u| <= tan(pi/8) the
// first omitted term, u^31/31, is below 2^-42 |u|.
constexpr int atanterms = 15;
constexpr double atancoefs[atanterms] = {1.0,       -1.0 / 3,  1.0 / 5,  -1.0 / 7,  1.0 / 9,
                                         -1.0 / 11, 1.0 / 13,  -1.0 / 15, 1.0 / 17, -1.0 / 19,
                                         1.0 / 21,  -1.0 / 23, 1.0 / 25, -1.0 / 27, 1.0 / 29};

// The series by Horner's rule; branch-free so that it vectorises.
[[gnu::always_inline]] inline double atanseries(double u) noexcept
{
    const double* c = atancoefs;
    const double z = u * u;
    double p = c[atanterms - 1];
    for (int k = atanterms - 2; k >= 0; --k) p = p * z + c[k];
    return u * p;
}

[[gnu::always_inline]] inline double approx(double y, double x) noexcept
{
    const double ay = std::fabs(y), ax = std::fabs(x);
    const bool steep = ay > ax;
    const double lo = steep ? ax : ay, hi = steep ? ay : ax;
    // Above tan(pi/8) use atan(r) = pi/4 + atan((r - 1)/(r + 1)).
    const bool upper = lo > tanpi8 * hi;
    const double num = upper ? lo - hi : lo;
    double den = upper ? lo + hi : hi;
    den = den == 0.0 ? 1.0 : den;  // both zero: any finite angle, the caller falls back
    double a = atanseries(num / den) + (upper ? pi / 4 : 0.0);
    a = steep ? pi / 2 - a : a;
    a = x < 0.0 ? pi - a : a;
    return y < 0.0 ? -a : a;
}

// The gate as gateopen() and the phase as measurephase() where the fast angle
// is safe; needsexact[n] marks open samples whose phase must come from the
// exact call.
[[gnu::always_inline]] inline void phaserun(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold,
                                            std::int32_t* phase, std::uint8_t* open, std::uint8_t* needsexact,
                                            std::size_t n) noexcept
{
    const std::int32_t tt = wrapmul(threshold, threshold);
    for (std::size_t m = 0; m < n; ++m) {
        const std::int32_t i = li[m] >> 16, q = lq[m] >> 16;
        const bool isopen = wrapadd(wrapmul(i, i), wrapmul(q, q)) > tt;
        const double y = static_cast<float>(li[m]);
        const double x = static_cast<float>(lq[m]);
        const double a = approx(y, x);
        const double tol = std::fabs(a) * 0x1p-32;
        const float af = static_cast<float>(a);
        const bool safe = static_cast<float>(a - tol) == static_cast<float>(a + tol) && y != 0.0 && x != 0.0;
        phase[m] = static_cast<std::int32_t>(32768.0 * static_cast<double>(af) / pi);
        open[m] = isopen;
        needsexact[m] = isopen && !safe;
    }
}


// Frames of the cascades' output to playback bytes and meter sums, one frame
// at a time.
[[gnu::always_inline]] inline void matrixframes(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight,
                                                std::byte* outframe, std::array<std::int32_t, 4>& meters) noexcept
{
    for (std::size_t m = 0; m < n; ++m, outframe += playbackframebytes)
        for (std::size_t c = 0; c < 2; ++c) {
            const std::int32_t sum = wrapmul(weight[c], eq[m][c]);
            const std::int32_t dif = wrapshl(eq[m][2 + c], 2);
            const std::int32_t F = wrapadd(sum, dif);
            const std::int32_t B = wrapsub(sum, dif);
            pack24(F, outframe + 3 * c);
            pack24(B, outframe + 6 + 3 * c);
            meters[2 * c] = wrapadd(meters[2 * c], metercontribution(F));
            meters[2 * c + 1] = wrapadd(meters[2 * c + 1], metercontribution(B));
        }
}

}  // namespace zelvane::kernelbodies
