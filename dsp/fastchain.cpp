#include "fastchain.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>

#include "discriminator.h"
#include "fastphase.h"
#include "samples.h"
#include "wrap.h"

namespace zelvane {

namespace {

constexpr std::size_t run = 256;          // frames per stage pass; a multiple of 8
constexpr std::size_t pad = firtaps - 1;  // FIR history slots in front of a run

struct channelrun {
    std::array<std::int32_t, pad + run> s, i, q, d;  // FIR inputs, each after its history slots
    std::array<std::int32_t, run> b, li, lq, phase, D, u;
    std::array<std::uint8_t, run> open;
};

// The equaliser outputs of one frame: sum left, sum right, difference left,
// difference right (the lane order of the vector cascade).
using cascadeout = std::array<std::int32_t, 4>;

// metercontribution() in one division: for q = |v| / 96000 (truncated),
// (q * 500) / 1000 is q / 2 truncated, and truncating twice is truncating
// once by 192000; this holds for the one negative |v|, -2^31, too.
std::int32_t meterpart(std::int32_t v) noexcept { return wrapabs(v) / 192000; }

// Carrier discriminator and sum-path low-pass of one channel over one run:
// fills D and u from s; returns whether the gate opened.
bool channelstage(dspstate& state, int c, channelrun& r, std::size_t first, std::size_t n,
                  const blockpositions& positions, simdlevel level) noexcept
{
    const auto padded = [n](std::array<std::int32_t, pad + run>& a) { return std::span(a).first(pad + n); };
    state.bpf[c]->filterblock(padded(r.s), std::span(r.b).first(n), level);

    const auto period = static_cast<std::size_t>(state.loperiod);
    std::size_t k = first % period;
    for (std::size_t m = 0; m < n; ++m) {
        const std::int32_t b = r.b[m] >> 16;
        r.i[pad + m] = wrapmul(state.costab[k], b) >> 16;
        r.q[pad + m] = wrapmul(state.sintab[k], b) >> 16;
        if (++k == period) k = 0;
    }
    state.lpfi[c]->filterblock(padded(r.i), std::span(r.li).first(n), level);
    state.lpfq[c]->filterblock(padded(r.q), std::span(r.lq).first(n), level);

    gatedphases(std::span(r.li).first(n), std::span(r.lq).first(n), positions.threshold, r.phase, r.open, level);
    std::int32_t prev = state.prevphase[c];
    std::uint8_t anyopen = 0;
    for (std::size_t m = 0; m < n; ++m) {
        // A shut gate holds the last phase, so its step is 0.
        const std::int32_t phase = r.open[m] ? r.phase[m] : prev;
        // wrapphasestep(), inlined: phases lie in -32768..32768.
        std::int32_t d = phase - prev;
        d = d > halfturn ? d - fullturn : d;
        d = d < -halfturn ? d + fullturn : d;
        r.d[pad + m] = d;
        prev = phase;
        anyopen |= r.open[m];
    }
    state.prevphase[c] = prev;
    state.lpfdif[c]->filterblock(padded(r.d), std::span(r.D).first(n), level);
    state.lpfsum[c]->filterblock(padded(r.s), std::span(r.u).first(n), level);
    sumaligner& aligner = state.sumalign[static_cast<std::size_t>(c)];
    if (positions.alignsum) {
        for (std::size_t m = 0; m < n; ++m) r.u[m] = aligner.filter(r.u[m]);
    } else {
        for (std::size_t m = 0; m < n; ++m) aligner.filter(r.u[m]);
    }
    return anyopen != 0;
}

void cascadesportable(dspstate& state, const std::array<channelrun, 2>& r, cascadeout* out, std::size_t n) noexcept
{
    for (std::size_t m = 0; m < n; ++m)
        for (int c = 0; c < 2; ++c) {
            out[m][static_cast<std::size_t>(c)] = state.riaasum[c]->filter(r[c].u[m]);
            out[m][static_cast<std::size_t>(2 + c)] = state.anrsdif[c]->filter(state.riaadif[c]->filter(r[c].D[m]));
        }
}

// The vector cascade runs twelve sections per lane: the difference lanes are
// riaadif then anrsdif; the sum lanes are riaasum then two identity sections
// (all coefficients 0, gain 65536: the band value stays 0 and the output is the
// input), so that every lane has the same depth.
constexpr int depth = riaaeq::sections + anrseq::sections;

// The section (state and coefficients) that lane l runs at depth j, or null for
// an identity section.
struct lanesection {
    eqstate* state;
    std::int32_t alpha, beta, gamma, gain;
};

lanesection sectionat(dspstate& st, int lane, int j) noexcept
{
    const int c = lane & 1;
    if (lane < 2) {
        if (j >= riaaeq::sections) return {nullptr, 0, 0, 0, 65536};
        riaaeq& e = *st.riaasum[c];
        return {&e.sec[j], e.alpha[j], e.beta[j], e.gamma[j], e.gain[j]};
    }
    if (j < riaaeq::sections) {
        riaaeq& e = *st.riaadif[c];
        return {&e.sec[j], e.alpha[j], e.beta[j], e.gamma[j], e.gain[j]};
    }
    anrseq& e = *st.anrsdif[c];
    const int i = j - riaaeq::sections;
    return {&e.sec[i], e.alpha[i], e.beta[i], e.gamma[i], e.gain[i]};
}

// The vector section needs gain - 65536 to fit in 32 bits; every designed gain
// does (they lie between 0 and 2^17), so this only guards hand-set ones.
bool gainsfit(dspstate& st) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
        for (int j = 0; j < depth; ++j)
            if (sectionat(st, lane, j).gain < std::numeric_limits<std::int32_t>::min() + 65536) return false;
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

[[gnu::target("avx2")]] void loadcascade(dspstate& st, vectorcascade& v) noexcept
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
            al[l] = s.alpha;
            be[l] = s.beta;
            ga[l] = s.gamma;
            const std::int32_t gm = s.gain - 65536;  // fits: gainsfit()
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

[[gnu::target("avx2")]] void storecascade(dspstate& st, const vectorcascade& v) noexcept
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

#define ZELVANE_AVX512 "avx2,avx512f,avx512vl,avx512dq"

// With AVX-512 (VL, DQ) the 64-bit arithmetic shift and multiply exist, and
// the section is eqsection() itself, lane by lane.
[[gnu::target(ZELVANE_AVX512), gnu::always_inline]] inline __m256i widesection(vectorcascade& v, int j,
                                                                               __m256i x) noexcept
{
    const __m256i d = _mm256_sub_epi32(x, v.x1[j]);
    __m256i acc = _mm256_add_epi64(_mm256_mul_epi32(v.alpha[j], d), _mm256_mul_epi32(v.gamma[j], v.y0[j]));
    acc = _mm256_sub_epi64(acc, _mm256_mul_epi32(v.beta[j], v.y1[j]));
    const __m256i band = _mm256_srai_epi64(acc, 15);
    const __m256i p = _mm256_srli_epi64(_mm256_mullo_epi64(v.g[j], band), 16);  // low halves: low32(p >> 16)
    v.x1[j] = v.x0[j];
    v.x0[j] = x;
    v.y1[j] = v.y0[j];
    v.y0[j] = band;
    return _mm256_add_epi32(x, p);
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

// Frame t's four cascade inputs as lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cascadein(const std::array<channelrun, 2>& r,
                                                                     std::size_t t) noexcept
{
    return _mm256_cvtepi32_epi64(_mm_setr_epi32(r[0].u[t], r[1].u[t], r[0].D[t], r[1].D[t]));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void cascadeput(__m256i o, cascadeout& out) noexcept
{
    const __m256i lowhalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(o, lowhalves)));
}

// The wavefront over n frames. Step t runs sections jhi down to jlo
// (downwards, so that each reads the output its predecessor gave in step
// t - 1); only the first and last depth - 1 steps are partial. Written once
// and instantiated per instruction set, since each copy must be compiled for
// its own target.
#define ZELVANE_CASCADES(name, isa, section)                                                                   \
    [[gnu::target(isa)]] void name(dspstate& state, const std::array<channelrun, 2>& r, cascadeout* out,       \
                                   std::size_t n) noexcept                                                     \
    {                                                                                                          \
        vectorcascade v;                                                                                       \
        loadcascade(state, v);                                                                                 \
        constexpr std::size_t last = depth - 1;                                                                \
        /* One step of frames t - jhi .. t - jlo: sections jhi down to jlo. */                                 \
        const auto partialstep = [&](std::size_t t, int jlo, int jhi) __attribute__((target(isa))) {          \
            for (int j = jhi; j >= jlo; --j) v.o[j] = section(v, j, j == 0 ? cascadein(r, t) : v.o[j - 1]);    \
            if (jhi == depth - 1) cascadeput(v.o[last], out[t - last]);                                        \
        };                                                                                                     \
        std::size_t t = 0;                                                                                     \
        for (; t < std::min(n, last); ++t) partialstep(t, 0, static_cast<int>(t));                             \
        for (; t < n; ++t) {                                                                                   \
            _Pragma("GCC unroll 12") for (int j = depth - 1; j > 0; --j) v.o[j] = section(v, j, v.o[j - 1]);   \
            v.o[0] = section(v, 0, cascadein(r, t));                                                           \
            cascadeput(v.o[last], out[t - last]);                                                              \
        }                                                                                                      \
        for (; t < n + last; ++t)                                                                              \
            partialstep(t, static_cast<int>(t - n + 1), static_cast<int>(std::min(t, last)));                  \
        storecascade(state, v);                                                                                \
    }

ZELVANE_CASCADES(cascadesavx2, "avx2", vectorsection)
ZELVANE_CASCADES(cascadesavx512, ZELVANE_AVX512, widesection)

}  // namespace

blockresult runchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                     std::span<std::byte> playback, simdlevel level) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);
    const bool vectorcascades = level >= simdlevel::avx2 && gainsfit(state);

    std::array<channelrun, 2> r;
    std::array<cascadeout, run> eq;
    std::array<std::int32_t, 4> meters{};  // front-left, back-left, front-right, back-right
    bool carrier = false;
    const std::int32_t gain = positions.gain;
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};

    for (std::size_t first = 0; first < frames; first += run) {
        const std::size_t n = std::min(run, frames - first);
        const std::byte* in = capture.data() + first * captureframebytes;
        for (std::size_t m = 0; m < n; ++m) {
            r[0].s[pad + m] = pregain(unpack24(in + m * captureframebytes), gain);
            r[1].s[pad + m] = pregain(unpack24(in + m * captureframebytes + 3), gain);
        }
        for (int c = 0; c < 2; ++c)
            carrier |= channelstage(state, c, r[static_cast<std::size_t>(c)], first, n, positions, level);

        if (vectorcascades && level == simdlevel::avx512)
            cascadesavx512(state, r, eq.data(), n);
        else if (vectorcascades)
            cascadesavx2(state, r, eq.data(), n);
        else
            cascadesportable(state, r, eq.data(), n);

        std::byte* outframe = playback.data() + first * playbackframebytes;
        for (std::size_t m = 0; m < n; ++m, outframe += playbackframebytes)
            for (std::size_t c = 0; c < 2; ++c) {
                const std::int32_t sum = wrapmul(weight[c], eq[m][c]);
                const std::int32_t dif = wrapshl(eq[m][2 + c], 2);
                const std::int32_t F = wrapadd(sum, dif);
                const std::int32_t B = wrapsub(sum, dif);
                pack24(F, outframe + 3 * c);
                pack24(B, outframe + 6 + 3 * c);
                meters[2 * c] = wrapadd(meters[2 * c], meterpart(F));
                meters[2 * c + 1] = wrapadd(meters[2 * c + 1], meterpart(B));
            }
    }
    blockresult out;
    out.carrier = carrier;
    for (std::size_t m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

}  // namespace zelvane
