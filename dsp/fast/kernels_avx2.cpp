// The AVX2 kernels: 256-bit integer vectors. The equaliser cascades run as
// the four 64-bit lanes of one vector (cascadelanes.h).
#include <algorithm>

#include "cascadelanes.h"
#include "intrinsics.h"
#include "kernelbodies.h"
#include "kernels.h"

namespace zelvane {

namespace {

using namespace kernelbodies;

// Capture frames to pre-gained samples of both channels, four frames (24
// bytes, read as two overlapping 16-byte halves) per step.
[[gnu::target("avx2")]] void unpack(const std::byte* in, std::size_t n, int gain, std::int32_t* left,
                                    std::int32_t* right) noexcept
{
    // Each sample's three bytes into bits 8..31; the low half holds bytes
    // 0..15 (frames 0, 1), the high half bytes 8..23 (frames 2, 3).
    const __m256i bytes = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                           -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128i shift = _mm_cvtsi32_si128(gain);
    std::size_t m = 0;
    for (; m + 4 <= n; m += 4) {
        const std::byte* p = in + m * captureframebytes;
        const __m256i raw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8),
                                                reinterpret_cast<const __m128i*>(p));
        __m256i s = _mm256_srai_epi32(_mm256_sll_epi32(_mm256_shuffle_epi8(raw, bytes), shift), 16);
        s = _mm256_permutevar8x32_epi32(s, split);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + m), _mm256_castsi256_si128(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + m), _mm256_extracti128_si256(s, 1));
    }
    unpackframes(in + m * captureframebytes, n - m, gain, left + m, right + m);
}

template <bool symmetric>
[[gnu::target("avx2")]] void fir21(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out,
                                   std::size_t n) noexcept
{
    firrun<u32x8, firtaps, symmetric>(coef, x, out, n);
}

[[gnu::target("avx2")]] void mix(const std::int32_t* b, const std::int32_t* c, const std::int32_t* s,
                                 std::int32_t* i, std::int32_t* q, std::size_t n) noexcept
{
    mixbody(b, c, s, i, q, n);
}

// The same steps four samples at a time, branches turned into blends.
[[gnu::target("avx2")]] void phases(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold,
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

[[gnu::target("avx2")]] void steps(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept
{
    stepsbody(phase, d, n);
}

[[gnu::target("avx2")]] bool load(dspstate& state, cascadework& work) noexcept
{
    if (!gainsfit(state)) return false;
    loadcascade(state, work.v);
    return true;
}

// The wavefront over n frames. Step t runs sections jhi down to jlo
// (downwards, so that each reads the output its predecessor gave in step
// t - 1); only the first and last depth - 1 steps are partial.
[[gnu::target("avx2")]] void runcascades(vectorcascade& v, const cascadeout* in, cascadeout* out,
                                         std::size_t n) noexcept
{
    constexpr std::size_t last = depth - 1;
    // One step of frames t - jhi .. t - jlo: sections jhi down to jlo.
    const auto partialstep = [&](std::size_t t, int jlo, int jhi) __attribute__((target("avx2"))) {
        for (int j = jhi; j >= jlo; --j) v.o[j] = vectorsection(v, j, j == 0 ? cascadein(in, t) : v.o[j - 1]);
        if (jhi == depth - 1) cascadeput(v.o[last], out[t - last]);
    };
    std::size_t t = 0;
    for (; t < std::min(n, last); ++t) partialstep(t, 0, static_cast<int>(t));
    for (; t < n; ++t) {
        _Pragma("GCC unroll 12") for (int j = depth - 1; j > 0; --j) v.o[j] = vectorsection(v, j, v.o[j - 1]);
        v.o[0] = vectorsection(v, 0, cascadein(in, t));
        cascadeput(v.o[last], out[t - last]);
    }
    for (; t < n + last; ++t) partialstep(t, static_cast<int>(t - n + 1), static_cast<int>(std::min(t, last)));
}

[[gnu::target("avx2")]] void run(dspstate&, cascadework& work, const cascadeout* in, cascadeout* out,
                                 std::size_t n) noexcept
{
    runcascades(work.v, in, out, n);
}

[[gnu::target("avx2")]] void store(cascadework& work, dspstate& state) noexcept
{
    storecascade(state, work.v);
}

// Frames of the cascades' output to playback bytes and meter sums, two frames
// per step: the frame's four outputs (sum L, sum R, dif L, dif R) become
// (F L, F R, B L, B R), which is the order of the playback frame.
[[gnu::target("avx2")]] void matrix(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight,
                                    std::byte* outframe, std::array<std::int32_t, 4>& meters) noexcept
{
    const __m256i w = _mm256_setr_epi32(weight[0], weight[1], weight[0], weight[1], weight[0], weight[1], weight[0],
                                        weight[1]);
    const __m256i frontback = _mm256_setr_epi32(1, 1, -1, -1, 1, 1, -1, -1);
    const __m256i bytes = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // metercontribution(): |v| / 192000 as (|v| >> 9) / 375, the last by a
    // multiply: exact for every |v| up to 2^31.
    const __m256i magic = _mm256_set1_epi32(11453247);
    const __m256i most = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    __m256i sums = _mm256_setzero_si256();
    std::size_t m = 0;
    for (; m + 2 <= n; m += 2, outframe += 2 * playbackframebytes) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(eq[m].data()));
        const __m256i sum = _mm256_mullo_epi32(_mm256_shuffle_epi32(e, 0x44), w);
        const __m256i dif = _mm256_sign_epi32(_mm256_slli_epi32(_mm256_shuffle_epi32(e, 0xee), 2), frontback);
        const __m256i fb = _mm256_add_epi32(sum, dif);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(fb, bytes), compact);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outframe), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outframe + 16), _mm256_extracti128_si256(packed, 1));

        const __m256i y = _mm256_srli_epi32(_mm256_abs_epi32(fb), 9);
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(y, magic), 32);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(y, 32), magic);
        __m256i q = _mm256_blend_epi32(even, odd, 0xaa);
        const __m256i negative = _mm256_cmpeq_epi32(fb, most);  // wrapabs(-2^31) is -2^31
        q = _mm256_sub_epi32(_mm256_xor_si256(q, negative), negative);
        sums = _mm256_add_epi32(sums, q);
    }
    alignas(32) std::array<std::int32_t, 8> lane{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane.data()), sums);
    // Lanes (F L, F R, B L, B R) twice; meters are (F L, B L, F R, B R).
    for (std::size_t c = 0; c < 2; ++c) {
        meters[2 * c] = wrapadd(meters[2 * c], wrapadd(lane[c], lane[4 + c]));
        meters[2 * c + 1] = wrapadd(meters[2 * c + 1], wrapadd(lane[2 + c], lane[6 + c]));
    }
    matrixframes(eq + m, n - m, weight, outframe, meters);  // an odd last frame
}

}  // namespace

extern const chainkernels avx2kernels{
    .unpack = unpack,
    .fir = fir21<false>,
    .firfolded = fir21<true>,
    .mix = mix,
    .phases = phases,
    .steps = steps,
    .cascades = {load, run, store, simdlevel::baseline},
    .matrix = matrix,
};

}  // namespace zelvane
