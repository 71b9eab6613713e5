// The AVX-512 kernels (F, VL and DQ, with FMA): sixteen FIR outputs at a
// time, eight phases at a time, and the equaliser cascades two sections to a
// 512-bit register (widecascade.h). The rest comes from the AVX2 kernels.
#include "intrinsics.h"
#include "kernelbodies.h"
#include "kernels.h"
#include "widecascade.h"

namespace zelvane {

namespace {

using namespace kernelbodies;

// The last up to fifteen outputs of a run go eight wide, then one by one.
template <bool symmetric>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] void
fir21(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out, std::size_t n) noexcept
{
    const std::size_t wide = n / 16 * 16;
    firrun<u32x16, firtaps, symmetric>(coef, x, out, wide);
    firrun<u32x8, firtaps, symmetric>(coef, x + wide, out + wide, n - wide);
}

// Eight samples at a time in 512-bit registers, with masks for the
// branches. The series is the same polynomial in the same Estrin order with
// fused multiply-adds, which round once where the separate steps round twice:
// within the same bound.
[[gnu::target("avx2,fma,avx512f,avx512vl,avx512dq")]] void phases(const std::int32_t* li, const std::int32_t* lq,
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
        _mm_storel_epi64(reinterpret_cast<__m128i*>(open + m),
                         _mm512_cvtepi64_epi8(_mm512_maskz_mov_epi64(isopen, byteone)));
        const auto exact = static_cast<__mmask8>(isopen & ~safe);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(needsexact + m),
                         _mm512_cvtepi64_epi8(_mm512_maskz_mov_epi64(exact, byteone)));
    }
    phaserun(li + m, lq + m, threshold, phase + m, open + m, needsexact + m, n - m);
}

}  // namespace

extern const chainkernels avx512kernels{
    .fir = fir21<false>,
    .firfolded = fir21<true>,
    .phases = phases,
    .cascades = {loadwidecascades, runwidecascades<false>, storewidecascades, simdlevel::baseline},
};

}  // namespace zelvane
