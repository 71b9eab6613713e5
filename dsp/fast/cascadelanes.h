// The four equaliser cascades of a frame (sum left, sum right, difference
// left, difference right) as the lanes of vectors: the sections' layout, and
// loading and storing them from and to the processing state. Shared by the
// AVX2 and AVX-512 kernels; the chain only allocates the working storage.
//
// Internal to dsp/fast/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/dspstate.h"
#include "dsp/wrap.h"
#include "intrinsics.h"
#include "kernels.h"

namespace zelvane {

// The vector cascade runs twelve sections per lane: the difference lanes are
// riaadif then anrsdif; the sum lanes are riaasum then two identity sections
// (all coefficients 0, gain 65536: the band value stays 0 and the output is the
// input), so that every lane has the same depth.
constexpr int depth = riaaeq::sections + anrseq::sections;

// The section (state and coefficients) that lane l runs at depth j, or null for
// an identity section.
struct lanesection {
    eqstate* state;
    eqcoefs coefs;
};

inline lanesection sectionat(dspstate& st, int lane, int j) noexcept
{
    const int c = lane & 1;
    if (lane < 2) {
        if (j >= riaaeq::sections) return {nullptr, {0, 0, 0, 65536}};
        return {&st.riaasum[c]->state(j), st.riaasum[c]->coefs(j)};
    }
    if (j < riaaeq::sections) return {&st.riaadif[c]->state(j), st.riaadif[c]->coefs(j)};
    const int i = j - riaaeq::sections;
    return {&st.anrsdif[c]->state(i), st.anrsdif[c]->coefs(i)};
}

// The vector section needs gain - 65536 to fit in 32 bits; every designed gain
// does (they lie between 0 and 2^17), so this only guards hand-set ones.
inline bool gainsfit(dspstate& st) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
        for (int j = 0; j < depth; ++j)
            if (sectionat(st, lane, j).coefs.gain < std::numeric_limits<std::int32_t>::min() + 65536) return false;
    return true;
}

// Four cascades (sum L, sum R, difference L, difference R) as the 64-bit lanes
// of AVX2 vectors; each 32-bit quantity lives in the low half of its lane. The
// cascades are run as a wavefront: at step t, section j works on frame t - j,
// so all twelve sections of a step are independent and their latencies
// overlap, while each still sees its frames in order.
//
// One section, exactly as eqsection():
//   d = x - x1 (32-bit wrap); acc = alpha*d + gamma*y0 - beta*y1 (64-bit);
//   v = acc >> 15; y0' = low32(v); out = x + low32((g * v) >> 16), g = gain - 65536.
// With acc = ah*2^32 + al (al unsigned) and w = al >> 15 (below 2^17),
// v = ah*2^17 + w, so (g*v) >> 16 = 2*g*ah + ((g*w) >> 16) exactly, and only
// the low 32 bits of each term matter: 2*g*ah from a 32-bit multiply of the
// high half, (g*w) >> 16 from a 32x32->64 multiply of two small values. No
// 64-bit multiply or arithmetic 64-bit shift is needed (AVX2 has neither).
struct vectorcascade {
    __m256i x0[depth], x1[depth], y0[depth], y1[depth];
    __m256i alpha[depth], beta[depth], gamma[depth], g[depth], g2[depth];
    __m256i o[depth];  // each section's output of the last step
};

using lanes = std::array<std::int64_t, 4>;

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i loadlanes(const lanes& a) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.data()));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void storelanes(lanes& a, __m256i x) noexcept
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.data()), x);
}

[[gnu::target("avx2")]] inline void loadcascade(dspstate& st, vectorcascade& v) noexcept
{
    for (int j = 0; j < depth; ++j) {
        lanes x0{}, x1{}, y0{}, y1{}, al{}, be{}, ga{}, g{}, g2{};
        for (int lane = 0; lane < 4; ++lane) {
            const lanesection s = sectionat(st, lane, j);
            const auto l = static_cast<std::size_t>(lane);
            if (s.state != nullptr) {
                x0[l] = s.state->x[0];
                x1[l] = s.state->x[1];
                y0[l] = s.state->y[0];
                y1[l] = s.state->y[1];
            }
            al[l] = s.coefs.alpha;
            be[l] = s.coefs.beta;
            ga[l] = s.coefs.gamma;
            const std::int32_t gm = s.coefs.gain - 65536;  // fits: gainsfit()
            g[l] = gm;
            // 2 * g in both halves: the 32-bit multiply uses the high half.
            const auto twice = static_cast<std::uint32_t>(wrapmul(gm, 2));
            g2[l] = static_cast<std::int64_t>((std::uint64_t{twice} << 32) | twice);
        }
        v.x0[j] = loadlanes(x0), v.x1[j] = loadlanes(x1), v.y0[j] = loadlanes(y0), v.y1[j] = loadlanes(y1);
        v.alpha[j] = loadlanes(al), v.beta[j] = loadlanes(be), v.gamma[j] = loadlanes(ga);
        v.g[j] = loadlanes(g), v.g2[j] = loadlanes(g2);
    }
}

[[gnu::target("avx2")]] inline void storecascade(dspstate& st, const vectorcascade& v) noexcept
{
    for (int j = 0; j < depth; ++j) {
        lanes x0{}, x1{}, y0{}, y1{};
        storelanes(x0, v.x0[j]), storelanes(x1, v.x1[j]), storelanes(y0, v.y0[j]), storelanes(y1, v.y1[j]);
        for (int lane = 0; lane < 4; ++lane) {
            const lanesection s = sectionat(st, lane, j);
            if (s.state == nullptr) continue;
            const auto l = static_cast<std::size_t>(lane);
            s.state->x = {low32(x0[l]), low32(x1[l])};
            s.state->y = {low32(y0[l]), low32(y1[l])};
        }
    }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i vectorsection(vectorcascade& v, int j, __m256i x) noexcept
{
    const __m256i d = _mm256_sub_epi32(x, v.x1[j]);
    __m256i acc = _mm256_add_epi64(_mm256_mul_epi32(v.alpha[j], d), _mm256_mul_epi32(v.gamma[j], v.y0[j]));
    acc = _mm256_sub_epi64(acc, _mm256_mul_epi32(v.beta[j], v.y1[j]));
    const __m256i w = _mm256_srli_epi32(acc, 15);  // low halves: al >> 15
    const __m256i low = _mm256_srli_epi64(_mm256_mul_epi32(v.g[j], w), 16);
    const __m256i high = _mm256_srli_epi64(_mm256_mullo_epi32(v.g2[j], acc), 32);
    v.x1[j] = v.x0[j];
    v.x0[j] = x;
    v.y1[j] = v.y0[j];
    v.y0[j] = _mm256_srli_epi64(acc, 15);  // low halves: low32(acc >> 15)
    return _mm256_add_epi32(x, _mm256_add_epi32(low, high));
}

// Frame t's four cascade inputs as lanes (only the low halves are used).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cascadein(const cascadeout* in, std::size_t t) noexcept
{
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[t].data())));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void cascadeput(__m256i o, cascadeout& out) noexcept
{
    const __m256i lowhalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(o, lowhalves)));
}

// With 512-bit registers two sections share one: section k in the low four
// lanes and section k + 6 in the high four, so the twelve sections of a step
// are six vector sections.
constexpr int pairs = depth / 2;

// The sections' state and their coefficients apart: the state is copied
// into registers for a run, the coefficients are read where they lie.
struct widestate {
    __m512i x0[pairs], x1[pairs], y0[pairs], y1[pairs];
};

struct widecoefs {
    __m512i alpha[pairs], beta[pairs], gamma[pairs], g[pairs];
    // For the IFMA step: (g mod 2^16) << 36 per lane, and 2^52 - 1 in the
    // lanes whose g is negative, 0 elsewhere.
    __m512i gifma[pairs], cut[pairs];
};

struct cascadework {
    vectorcascade v;
    widestate w;
    widecoefs wc;
};

}  // namespace zelvane
