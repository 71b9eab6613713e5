#include "fastphase.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

#include "discriminator.h"
#include "intrinsics.h"
#include "wrap.h"

namespace zelvane {

namespace {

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

void phaserunbaseline(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold, std::int32_t* phase,
                      std::uint8_t* open, std::uint8_t* needsexact, std::size_t n) noexcept
{
    phaserun(li, lq, threshold, phase, open, needsexact, n);
}

// The same steps four samples at a time, branches turned into blends.
[[gnu::target("avx2")]] void phaserunavx2(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold,
                                          std::int32_t* phase, std::uint8_t* open, std::uint8_t* needsexact,
                                          std::size_t n) noexcept
{
    const double* c = atancoefs;
    const __m128i tt = _mm_set1_epi32(wrapmul(threshold, threshold));
    const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d vtan = _mm256_set1_pd(tanpi8), vpi = _mm256_set1_pd(pi);
    std::size_t m = 0;
    for (; m + 4 <= n; m += 4) {
        const __m128i i4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(li + m));
        const __m128i q4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lq + m));
        const __m128i ih = _mm_srai_epi32(i4, 16), qh = _mm_srai_epi32(q4, 16);
        const __m128i level = _mm_add_epi32(_mm_mullo_epi32(ih, ih), _mm_mullo_epi32(qh, qh));
        const int openbits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(level, tt)));

        const __m256d y = _mm256_cvtps_pd(_mm_cvtepi32_ps(i4));
        const __m256d x = _mm256_cvtps_pd(_mm_cvtepi32_ps(q4));
        const __m256d ay = _mm256_andnot_pd(sign, y), ax = _mm256_andnot_pd(sign, x);
        const __m256d steep = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
        const __m256d lo = _mm256_blendv_pd(ay, ax, steep), hi = _mm256_blendv_pd(ax, ay, steep);
        const __m256d upper = _mm256_cmp_pd(lo, _mm256_mul_pd(vtan, hi), _CMP_GT_OQ);
        const __m256d num = _mm256_blendv_pd(lo, _mm256_sub_pd(lo, hi), upper);
        __m256d den = _mm256_blendv_pd(hi, _mm256_add_pd(lo, hi), upper);
        den = _mm256_blendv_pd(den, one, _mm256_cmp_pd(den, zero, _CMP_EQ_OQ));
        const __m256d u = _mm256_div_pd(num, den);
        // The series by Estrin's scheme: a short dependency chain, so that
        // neighbouring groups overlap instead of waiting on one long Horner
        // chain. Same terms, rounding within the same bound.
        const __m256d z = _mm256_mul_pd(u, u), z2 = _mm256_mul_pd(z, z);
        const __m256d z4 = _mm256_mul_pd(z2, z2), z8 = _mm256_mul_pd(z4, z4);
        __m256d q[8];
        for (int k = 0; k < 7; ++k)
            q[k] = _mm256_add_pd(_mm256_set1_pd(c[2 * k]), _mm256_mul_pd(_mm256_set1_pd(c[2 * k + 1]), z));
        q[7] = _mm256_set1_pd(c[14]);
        __m256d r[4];
        for (int k = 0; k < 4; ++k) r[k] = _mm256_add_pd(q[2 * k], _mm256_mul_pd(q[2 * k + 1], z2));
        const __m256d s0 = _mm256_add_pd(r[0], _mm256_mul_pd(r[1], z4));
        const __m256d s1 = _mm256_add_pd(r[2], _mm256_mul_pd(r[3], z4));
        const __m256d p = _mm256_add_pd(s0, _mm256_mul_pd(s1, z8));
        __m256d a = _mm256_add_pd(_mm256_mul_pd(u, p), _mm256_and_pd(upper, _mm256_set1_pd(pi / 4)));
        a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(pi / 2), a), steep);
        a = _mm256_blendv_pd(a, _mm256_sub_pd(vpi, a), _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
        a = _mm256_blendv_pd(a, _mm256_xor_pd(a, sign), _mm256_cmp_pd(y, zero, _CMP_LT_OQ));

        const __m256d tol = _mm256_mul_pd(_mm256_andnot_pd(sign, a), _mm256_set1_pd(0x1p-32));
        const __m128 below = _mm256_cvtpd_ps(_mm256_sub_pd(a, tol));
        const __m128 above = _mm256_cvtpd_ps(_mm256_add_pd(a, tol));
        const __m256d nonzero = _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_NEQ_UQ), _mm256_cmp_pd(x, zero, _CMP_NEQ_UQ));
        const int safebits = _mm_movemask_ps(_mm_cmpeq_ps(below, above)) & _mm256_movemask_pd(nonzero);

        const __m256d af = _mm256_cvtps_pd(_mm256_cvtpd_ps(a));
        const __m128i ph = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(32768.0), af), vpi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(phase + m), ph);
        for (int k = 0; k < 4; ++k) {
            open[m + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((openbits >> k) & 1);
            needsexact[m + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((openbits & ~safebits) >> k & 1);
        }
    }
    phaserun(li + m, lq + m, threshold, phase + m, open + m, needsexact + m, n - m);
}

// Eight samples at a time in 512-bit registers, with masks for the
// branches. The series is the same polynomial in the same Estrin order with
// fused multiply-adds, which round once where the separate steps round twice:
// within the same bound.
[[gnu::target("avx2,fma,avx512f,avx512vl,avx512dq")]] void phaserunavx512(const std::int32_t* li, const std::int32_t* lq,
                                                                         std::int32_t threshold, std::int32_t* phase,
                                                                         std::uint8_t* open, std::uint8_t* needsexact,
                                                                         std::size_t n) noexcept
{
    const double* c = atancoefs;
    const __m256i tt = _mm256_set1_epi32(wrapmul(threshold, threshold));
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m512d vtan = _mm512_set1_pd(tanpi8), vpi = _mm512_set1_pd(pi);
    const __m512i byteone = _mm512_set1_epi64(1);
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8) {
        const __m256i i8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(li + m));
        const __m256i q8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lq + m));
        const __m256i ih = _mm256_srai_epi32(i8, 16), qh = _mm256_srai_epi32(q8, 16);
        const __m256i level = _mm256_add_epi32(_mm256_mullo_epi32(ih, ih), _mm256_mullo_epi32(qh, qh));
        const __mmask8 isopen = _mm256_cmpgt_epi32_mask(level, tt);

        const __m512d y = _mm512_cvtps_pd(_mm256_cvtepi32_ps(i8));
        const __m512d x = _mm512_cvtps_pd(_mm256_cvtepi32_ps(q8));
        const __m512d ay = _mm512_abs_pd(y), ax = _mm512_abs_pd(x);
        const __mmask8 steep = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
        const __m512d lo = _mm512_mask_blend_pd(steep, ay, ax), hi = _mm512_mask_blend_pd(steep, ax, ay);
        const __mmask8 upper = _mm512_cmp_pd_mask(lo, _mm512_mul_pd(vtan, hi), _CMP_GT_OQ);
        const __m512d num = _mm512_mask_sub_pd(lo, upper, lo, hi);
        __m512d den = _mm512_mask_add_pd(hi, upper, lo, hi);
        den = _mm512_mask_mov_pd(den, _mm512_cmp_pd_mask(den, zero, _CMP_EQ_OQ), one);
        // num / den without the divider (a division's throughput is most of
        // this loop's time): a 14-bit reciprocal, one Newton step to 28 bits,
        // then the quotient and one correction from its exact residual,
        // within a few 2^-53 of the quotient: far inside the 2^-40 budget.
        __m512d inv = _mm512_rcp14_pd(den);
        inv = _mm512_fmadd_pd(inv, _mm512_fnmadd_pd(den, inv, one), inv);
        const __m512d q0 = _mm512_mul_pd(num, inv);
        const __m512d u = _mm512_fmadd_pd(inv, _mm512_fnmadd_pd(den, q0, num), q0);
        const __m512d z = _mm512_mul_pd(u, u), z2 = _mm512_mul_pd(z, z);
        const __m512d z4 = _mm512_mul_pd(z2, z2), z8 = _mm512_mul_pd(z4, z4);
        __m512d q[8];
        for (int k = 0; k < 7; ++k)
            q[k] = _mm512_fmadd_pd(_mm512_set1_pd(c[2 * k + 1]), z, _mm512_set1_pd(c[2 * k]));
        q[7] = _mm512_set1_pd(c[14]);
        __m512d r[4];
        for (int k = 0; k < 4; ++k) r[k] = _mm512_fmadd_pd(q[2 * k + 1], z2, q[2 * k]);
        const __m512d s0 = _mm512_fmadd_pd(r[1], z4, r[0]);
        const __m512d s1 = _mm512_fmadd_pd(r[3], z4, r[2]);
        const __m512d p = _mm512_fmadd_pd(s1, z8, s0);
        __m512d a = _mm512_fmadd_pd(u, p, _mm512_maskz_mov_pd(upper, _mm512_set1_pd(pi / 4)));
        a = _mm512_mask_sub_pd(a, steep, _mm512_set1_pd(pi / 2), a);
        a = _mm512_mask_sub_pd(a, _mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ), vpi, a);
        a = _mm512_mask_xor_pd(a, _mm512_cmp_pd_mask(y, zero, _CMP_LT_OQ), a, _mm512_set1_pd(-0.0));

        const __m512d tol = _mm512_mul_pd(_mm512_abs_pd(a), _mm512_set1_pd(0x1p-32));
        const __m256 below = _mm512_cvtpd_ps(_mm512_sub_pd(a, tol));
        const __m256 above = _mm512_cvtpd_ps(_mm512_add_pd(a, tol));
        const __mmask8 anglesafe = _mm256_cmp_ps_mask(below, above, _CMP_EQ_OQ) &
                                   _mm512_cmp_pd_mask(y, zero, _CMP_NEQ_UQ) & _mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ);

        // 32768 * af / pi by a multiplication with 1/pi: within 2^-36 of the
        // divided value (both within 2^-52 relative of the true one, which is
        // below 2^15), so the two truncate alike unless an integer lies within
        // 2^-34 of it; those go to the exact call too.
        const __m512d af = _mm512_cvtps_pd(_mm512_cvtpd_ps(a));
        const __m512d scaled = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(32768.0), af), _mm512_set1_pd(1 / pi));
        const __m512d magnitude = _mm512_abs_pd(scaled);
        const __m512d fraction = _mm512_sub_pd(magnitude, _mm512_roundscale_pd(magnitude, _MM_FROUND_TO_ZERO));
        const __mmask8 safe = anglesafe & _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(0x1p-34), _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(1 - 0x1p-34), _CMP_LT_OQ);
        const __m256i ph = _mm512_cvttpd_epi32(scaled);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(phase + m), ph);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(open + m), _mm512_cvtepi64_epi8(_mm512_maskz_mov_epi64(isopen, byteone)));
        const auto exact = static_cast<__mmask8>(isopen & ~safe);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(needsexact + m),
                         _mm512_cvtepi64_epi8(_mm512_maskz_mov_epi64(exact, byteone)));
    }
    phaserun(li + m, lq + m, threshold, phase + m, open + m, needsexact + m, n - m);
}

}  // namespace

double approxatan2(double y, double x) noexcept { return approx(y, x); }

void gatedphases(std::span<const std::int32_t> li, std::span<const std::int32_t> lq, std::int32_t threshold,
                 std::span<std::int32_t> phase, std::span<std::uint8_t> open, simdlevel level) noexcept
{
    assert(lq.size() == li.size() && phase.size() >= li.size() && open.size() >= li.size());
    constexpr std::size_t run = 256;
    std::uint8_t needsexact[run];
    for (std::size_t first = 0; first < li.size(); first += run) {
        const std::size_t n = std::min(run, li.size() - first);
        if (level >= simdlevel::avx512)
            phaserunavx512(li.data() + first, lq.data() + first, threshold, phase.data() + first,
                           open.data() + first, needsexact, n);
        else if (level >= simdlevel::avx2)
            phaserunavx2(li.data() + first, lq.data() + first, threshold, phase.data() + first, open.data() + first,
                         needsexact, n);
        else
            phaserunbaseline(li.data() + first, lq.data() + first, threshold, phase.data() + first,
                             open.data() + first, needsexact, n);
        // About one sample in a hundred: skip eight at a time.
        for (std::size_t m = 0; m < n; m += 8) {
            std::uint64_t marks = 0;
            std::memcpy(&marks, needsexact + m, std::min<std::size_t>(8, n - m));
            for (; marks != 0; marks &= marks - 1) {
                const std::size_t k = m + static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
                phase[first + k] = measurephase(li[first + k], lq[first + k]);
            }
        }
    }
}

}  // namespace zelvane
