// The four equaliser cascades two sections to a 512-bit register, for the
// AVX-512 kernels with and without IFMA (kernels_avx512.cpp,
// kernels_avx512ifma.cpp). Section k sits in the low four lanes and section
// k + 6 in the high four; section j still works on frame t - j at step t: pair
// k takes pair k - 1's output of the last step, and pair 0 takes the new frame
// below and section 5's output above.
//
// Internal to dsp/fast/.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cascadelanes.h"

namespace zelvane {

// Two 256-bit halves as one register and back. (The masked forms keep
// g++ 12 from warning about the undefined lanes of the plain ones.)
[[gnu::target("avx2,avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __m512i join(__m256i lo, __m256i hi) noexcept
{
    const __m512i wide = _mm512_zextsi256_si512(lo);
    return _mm512_mask_inserti64x4(wide, static_cast<__mmask8>(0xff), wide, hi, 1);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __m256i lowhalf(__m512i x) noexcept
{
    return _mm512_castsi512_si256(x);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __m256i highhalf(__m512i x) noexcept
{
    return _mm512_maskz_extracti64x4_epi64(static_cast<__mmask8>(0x0f), x, 1);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] inline void
loadwide(const vectorcascade& v, widestate& w, widecoefs& c) noexcept
{
    for (int k = 0; k < pairs; ++k) {
        w.x0[k] = join(v.x0[k], v.x0[k + pairs]), w.x1[k] = join(v.x1[k], v.x1[k + pairs]);
        w.y0[k] = join(v.y0[k], v.y0[k + pairs]), w.y1[k] = join(v.y1[k], v.y1[k + pairs]);
        c.alpha[k] = join(v.alpha[k], v.alpha[k + pairs]), c.beta[k] = join(v.beta[k], v.beta[k + pairs]);
        c.gamma[k] = join(v.gamma[k], v.gamma[k + pairs]), c.g[k] = join(v.g[k], v.g[k + pairs]);
    }
}

// The IFMA step's gain operands; false when some g lies outside
// -65536..65535 (only hand-set gains can), where the step does not apply.
[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] inline bool loadifma(dspstate& st, widecoefs& w) noexcept
{
    for (int k = 0; k < pairs; ++k) {
        std::array<std::int64_t, 8> gifma{}, cut{};
        for (int l = 0; l < 8; ++l) {
            const std::int64_t g = std::int64_t{sectionat(st, l % 4, k + (l / 4) * pairs).coefs.gain} - 65536;
            if (g < -65536 || g > 65535) return false;
            gifma[static_cast<std::size_t>(l)] = static_cast<std::int64_t>(static_cast<std::uint64_t>(g & 0xffff) << 36);
            cut[static_cast<std::size_t>(l)] = g < 0 ? (std::int64_t{1} << 52) - 1 : 0;
        }
        w.gifma[k] = _mm512_loadu_si512(gifma.data());
        w.cut[k] = _mm512_loadu_si512(cut.data());
    }
    return true;
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] inline void storewide(const widestate& w, vectorcascade& v) noexcept
{
    for (int k = 0; k < pairs; ++k) {
        v.x0[k] = lowhalf(w.x0[k]), v.x0[k + pairs] = highhalf(w.x0[k]);
        v.x1[k] = lowhalf(w.x1[k]), v.x1[k + pairs] = highhalf(w.x1[k]);
        v.y0[k] = lowhalf(w.y0[k]), v.y0[k + pairs] = highhalf(w.y0[k]);
        v.y1[k] = lowhalf(w.y1[k]), v.y1[k + pairs] = highhalf(w.y1[k]);
    }
}

// The section's output x + low32((g * band) >> 16), in the low halves.
//
// Without IFMA: a 64-bit multiply. With it, write g = gu + J * 2^16 with
// gu = g mod 2^16 and J = -1 (g < 0) or 0. Then
//   floor(g * band / 2^16) = floor(gu * band / 2^16) + J * band
// exactly, since J * band * 2^16 is a multiple of 2^16. madd52hi(x, band,
// gu << 36) adds to x the bits 52 and up of the unsigned 52-bit product
// A * (gu << 36), A = band mod 2^52, which is floor(A * gu / 2^16); A differs
// from band by a multiple of 2^52, which moves that floor by a multiple of
// 2^36, invisible in the low 32 bits. What is left is J * band:
// madd52lo(out, band, 2^52 - 1) adds A * (2^52 - 1) mod 2^52, which is
// -A mod 2^52 and so -band in the low 32 bits; with 0 in place of 2^52 - 1
// it adds nothing. (A multiply-add rather than a masked subtraction: the
// masks would not stay in the mask registers.)
template <bool ifma>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), gnu::always_inline]] inline __m512i
sectionoutput(const widecoefs& w, int k, __m512i x, __m512i band) noexcept
{
    if constexpr (ifma) {
        const __m512i out = _mm512_madd52hi_epu64(x, band, w.gifma[k]);
        return _mm512_madd52lo_epu64(out, band, w.cut[k]);
    } else {
        const __m512i p = _mm512_srli_epi64(_mm512_mullo_epi64(w.g[k], band), 16);  // low halves: low32(p >> 16)
        return _mm512_add_epi32(x, p);
    }
}

// eqsection() lane by lane. xolder and yolder are the section's input and
// band value of two steps ago (x1, y1) and are overwritten with the new ones;
// ynewest is the last band value (y0). A caller that alternates the roles of
// x0/x1 and y0/y1 from step to step so moves no state between registers.
template <bool ifma>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), gnu::always_inline]] inline __m512i
pairsection(const widecoefs& w, int k, __m512i x, __m512i& xolder, __m512i ynewest, __m512i& yolder) noexcept
{
    const __m512i d = _mm512_sub_epi32(x, xolder);
    __m512i acc = _mm512_add_epi64(_mm512_mul_epi32(w.alpha[k], d), _mm512_mul_epi32(w.gamma[k], ynewest));
    acc = _mm512_sub_epi64(acc, _mm512_mul_epi32(w.beta[k], yolder));
    const __m512i band = _mm512_srai_epi64(acc, 15);
    xolder = x;
    yolder = band;
    return sectionoutput<ifma>(w, k, x, band);
}

// The same in a filling or draining step: only the lanes in `active` move
// their state on.
template <bool ifma>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), gnu::always_inline]] inline __m512i
partialsection(widestate& w, const widecoefs& c, int k, __m512i x, __mmask8 active) noexcept
{
    __m512i newx = w.x1[k], newband = w.y1[k];  // pairsection() overwrites them with the new values
    const __m512i out = pairsection<ifma>(c, k, x, newx, w.y0[k], newband);
    w.x1[k] = _mm512_mask_mov_epi64(w.x1[k], active, w.x0[k]);
    w.x0[k] = _mm512_mask_mov_epi64(w.x0[k], active, newx);
    w.y1[k] = _mm512_mask_mov_epi64(w.y1[k], active, w.y0[k]);
    w.y0[k] = _mm512_mask_mov_epi64(w.y0[k], active, newband);
    return out;
}

// Both forms are compiled with IFMA allowed, so that the shared inline
// helpers can serve both; only the ifma form contains IFMA instructions (the
// compiler emits them only for their intrinsics), so the other runs on every
// AVX-512 processor.
template <bool ifma>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma")]] void
cascadesavx512(widestate& state, const widecoefs& c, const cascadeout* in, cascadeout* out, std::size_t n) noexcept
{
    // A local copy: the output stores cannot alias it, so the compiler may
    // keep the sections in registers across steps.
    widestate w = state;
    constexpr std::size_t last = depth - 1;
    __m512i o[pairs];
    for (__m512i& x : o) x = _mm512_setzero_si512();
    // Pair 0's input: the new frame below, section 5's output above.
    const auto firstin = [&](std::size_t t)
        __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), always_inline)) {
        return join(t < n ? cascadein(in, t) : _mm256_setzero_si256(), lowhalf(o[pairs - 1]));
    };
    // Section 11's output, which belongs to frame t - 11.
    const auto put = [&](std::size_t t)
        __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), always_inline)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[t - last].data()), _mm256_cvtepi64_epi32(highhalf(o[pairs - 1])));
    };
    // A filling or draining step: section j moves only if frame t - j is one
    // of the n.
    const auto live = [n](std::size_t t, int j) {
        return t >= static_cast<std::size_t>(j) && t - static_cast<std::size_t>(j) < n;
    };
    const auto partialstep = [&](std::size_t t) __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"))) {
        const __m512i x = firstin(t);  // before pair 5 moves on
        for (int k = pairs - 1; k >= 0; --k) {
            const auto active = static_cast<__mmask8>((live(t, k) ? 0x0f : 0) | (live(t, k + pairs) ? 0xf0 : 0));
            o[k] = partialsection<ifma>(w, c, k, k == 0 ? x : o[k - 1], active);
        }
        if (t >= last) put(t);
    };
    // A full step; after it, the older registers hold the newest values.
    const auto step = [&](std::size_t t, __m512i(&xolder)[pairs], __m512i(&ynewest)[pairs],
                          __m512i(&yolder)[pairs])
        __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512ifma"), always_inline)) {
        const __m512i x = firstin(t);
        _Pragma("GCC unroll 6") for (int k = pairs - 1; k > 0; --k) o[k] =
            pairsection<ifma>(c, k, o[k - 1], xolder[k], ynewest[k], yolder[k]);
        o[0] = pairsection<ifma>(c, 0, x, xolder[0], ynewest[0], yolder[0]);
        put(t);
    };
    std::size_t t = 0;
    for (; t < std::min(n, last); ++t) partialstep(t);
    // Two steps at a time, the roles of x0/x1 and y0/y1 swapping between
    // them and back.
    for (; t + 2 <= n; t += 2) {
        step(t, w.x1, w.y0, w.y1);
        step(t + 1, w.x0, w.y1, w.y0);
    }
    for (; t < n + last; ++t) partialstep(t);
    state = w;
}

// The cascade kernel of both AVX-512 levels (kernels.h): the sections into
// the wide registers, false when some gain does not fit the vector sections
// (gainsfit()); the wavefront over a run; the state back at the end.
[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] inline bool loadwidecascades(dspstate& state, cascadework& work) noexcept
{
    if (!gainsfit(state)) return false;
    loadcascade(state, work.v);
    loadwide(work.v, work.w, work.wc);
    return true;
}

template <bool ifma>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma")]] void
runwidecascades(dspstate&, cascadework& work, const cascadeout* in, cascadeout* out, std::size_t n) noexcept
{
    cascadesavx512<ifma>(work.w, work.wc, in, out, n);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] inline void storewidecascades(cascadework& work, dspstate& state) noexcept
{
    storewide(work.w, work.v);
    storecascade(state, work.v);
}

}  // namespace zelvane
