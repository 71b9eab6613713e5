#include "fastchain.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>

#include "discriminator.h"
#include "intrinsics.h"
#include "fastphase.h"
#include "samples.h"
#include "wrap.h"

namespace zelvane {

namespace {

constexpr std::size_t run = 512;          // frames per stage pass; a multiple of 8
constexpr std::size_t pad = firtaps - 1;  // FIR history slots in front of a run
constexpr std::size_t maxperiod = 64;     // oscillator periods up to this use the table built once per call

struct channelrun {
    std::array<std::int32_t, pad + run> s, i, q, d, phase;  // FIR inputs after their history slots; phase
                                                           // after the previous one at pad - 1
    std::array<std::int32_t, run> b, li, lq, D, u;
    std::array<std::uint8_t, run> open;
};

// The equaliser outputs of one frame: sum left, sum right, difference left,
// difference right (the lane order of the vector cascade). The inputs of a
// frame are stored in the same order.
using cascadeout = std::array<std::int32_t, 4>;

// The oscillator over a run: cos[m], sin[m] for the frame m places after the
// table's start.
struct oscillator {
    alignas(32) std::array<std::int32_t, run + maxperiod> cos, sin;
};

// metercontribution() in one division: for q = |v| / streamrate (truncated),
// (q * 500) / 1000 is q / 2 truncated, and truncating twice is truncating
// once by 192000; this holds for the one negative |v|, -2^31, too.
std::int32_t meterpart(std::int32_t v) noexcept { return wrapabs(v) / 192000; }

// The kernels that each vector level compiles for itself: plain loops the
// compiler vectorises for the level's target, so that every level keeps the
// baseline's integer semantics exactly (unsigned lanes give the low 32 bits of
// products, as wrapmul does).
struct kernels {
    // i[m] = (cos[m] * (b[m] >> 16)) >> 16 and the same with sin for q.
    void (*mix)(const std::int32_t* b, const std::int32_t* cos, const std::int32_t* sin, std::int32_t* i,
                std::int32_t* q, std::size_t n) noexcept;
    // Phase steps of a run whose gate is open throughout: phase[-1] is the
    // previous phase.
    void (*steps)(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept;
};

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

void mixbaseline(const std::int32_t* b, const std::int32_t* c, const std::int32_t* s, std::int32_t* i,
                 std::int32_t* q, std::size_t n) noexcept
{
    mixbody(b, c, s, i, q, n);
}
void stepsbaseline(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept { stepsbody(phase, d, n); }
[[gnu::target("avx2")]] void mixavx2(const std::int32_t* b, const std::int32_t* c, const std::int32_t* s,
                                     std::int32_t* i, std::int32_t* q, std::size_t n) noexcept
{
    mixbody(b, c, s, i, q, n);
}
[[gnu::target("avx2")]] void stepsavx2(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept
{
    stepsbody(phase, d, n);
}

constexpr kernels baselinekernels{mixbaseline, stepsbaseline};
constexpr kernels avx2kernels{mixavx2, stepsavx2};

// Carrier discriminator and sum-path low-pass of one channel over one run:
// fills D and u from s, the oscillator table starting at this run's first
// frame; returns in how many frames the gate was open.
std::size_t channelstage(dspstate& state, int c, channelrun& r, const std::int32_t* cos, const std::int32_t* sin,
                  std::size_t n, const blockpositions& positions, simdlevel level, const kernels& k) noexcept
{
    const auto padded = [n](std::array<std::int32_t, pad + run>& a) { return std::span(a).first(pad + n); };
    state.bpf[c]->filterblock(padded(r.s), std::span(r.b).first(n), level);
    k.mix(r.b.data(), cos, sin, r.i.data() + pad, r.q.data() + pad, n);
    state.lpfi[c]->filterblock(padded(r.i), std::span(r.li).first(n), level);
    state.lpfq[c]->filterblock(padded(r.q), std::span(r.lq).first(n), level);

    std::int32_t* phase = r.phase.data() + pad;
    gatedphases(std::span(r.li).first(n), std::span(r.lq).first(n), positions.threshold,
                std::span(phase, n), std::span(r.open).first(n), level);
    std::size_t opened = 0;
    for (std::size_t m = 0; m < n; ++m) opened += r.open[m];
    std::int32_t& prev = state.prevphase[c];
    std::int32_t* d = r.d.data() + pad;
    if (opened == n) {
        // The usual case while a CD-4 record plays: no phase is held.
        phase[-1] = prev;
        k.steps(phase, d, n);
        prev = phase[n - 1];
    } else if (opened == 0) {
        std::fill_n(d, n, 0);
    } else {
        for (std::size_t m = 0; m < n; ++m) {
            // A shut gate holds the last phase, so its step is 0.
            const std::int32_t p = r.open[m] ? phase[m] : prev;
            std::int32_t s = p - prev;
            s = s > halfturn ? s - fullturn : s;
            s = s < -halfturn ? s + fullturn : s;
            d[m] = s;
            prev = p;
        }
    }
    state.lpfdif[c]->filterblock(padded(r.d), std::span(r.D).first(n), level);
    state.lpfsum[c]->filterblock(padded(r.s), std::span(r.u).first(n), level);
    sumaligner& aligner = state.sumalign[static_cast<std::size_t>(c)];
    if (positions.alignsum) {
        for (std::size_t m = 0; m < n; ++m) r.u[m] = aligner.filter(r.u[m]);
    } else {
        // Its output unused, the aligner only has to end up holding the
        // newest samples in order; the ring's starting point is invisible.
        const std::size_t keep = std::min<std::size_t>(n, sumaligner::wholesamples + 2);
        for (std::size_t m = n - keep; m < n; ++m) aligner.filter(r.u[m]);
    }
    return opened;
}

void cascadesportable(dspstate& state, const cascadeout* in, cascadeout* out, std::size_t n) noexcept
{
    for (std::size_t m = 0; m < n; ++m)
        for (std::size_t c = 0; c < 2; ++c) {
            out[m][c] = state.riaasum[c]->filter(in[m][c]);
            out[m][2 + c] = state.anrsdif[c]->filter(state.riaadif[c]->filter(in[m][2 + c]));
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

// The wavefront over n frames. Step t runs sections jhi down to jlo
// (downwards, so that each reads the output its predecessor gave in step
// t - 1); only the first and last depth - 1 steps are partial.
[[gnu::target("avx2")]] void cascadesavx2(vectorcascade& v, const cascadeout* in, cascadeout* out,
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

// With 512-bit registers two sections share one: section k in the low four
// lanes and section k + 6 in the high four, so the twelve sections of a step
// are six vector sections. Section j still works on frame t - j at step t:
// pair k takes pair k - 1's output of the last step, and pair 0 takes the new
// frame below and section 5's output above.
constexpr int pairs = depth / 2;

// The sections' state and their coefficients apart: the state is copied
// into registers for a run, the coefficients are read where they lie.
struct widestate {
    __m512i x0[pairs], x1[pairs], y0[pairs], y1[pairs];
};

struct widecoefs {
    __m512i alpha[pairs], beta[pairs], gamma[pairs], g[pairs];
    // For the IFMA step (sectionoutput()): (g mod 2^16) << 36 per lane, and
    // 2^52 - 1 in the lanes whose g is negative, 0 elsewhere.
    __m512i gifma[pairs], cut[pairs];
};

// Two 256-bit halves as one register and back. (The masked forms keep
// g++ 12 from warning about the undefined lanes of the plain ones.)
[[gnu::target(ZELVANE_AVX512), gnu::always_inline]] inline __m512i join(__m256i lo, __m256i hi) noexcept
{
    const __m512i wide = _mm512_zextsi256_si512(lo);
    return _mm512_mask_inserti64x4(wide, static_cast<__mmask8>(0xff), wide, hi, 1);
}

[[gnu::target(ZELVANE_AVX512), gnu::always_inline]] inline __m256i lowhalf(__m512i x) noexcept
{
    return _mm512_castsi512_si256(x);
}

[[gnu::target(ZELVANE_AVX512), gnu::always_inline]] inline __m256i highhalf(__m512i x) noexcept
{
    return _mm512_maskz_extracti64x4_epi64(static_cast<__mmask8>(0x0f), x, 1);
}

[[gnu::target(ZELVANE_AVX512)]] void loadwide(const vectorcascade& v, widestate& w, widecoefs& c) noexcept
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
[[gnu::target(ZELVANE_AVX512)]] bool loadifma(dspstate& st, widecoefs& w) noexcept
{
    for (int k = 0; k < pairs; ++k) {
        std::array<std::int64_t, 8> gifma{}, cut{};
        for (int l = 0; l < 8; ++l) {
            const std::int64_t g = std::int64_t{sectionat(st, l % 4, k + (l / 4) * pairs).gain} - 65536;
            if (g < -65536 || g > 65535) return false;
            gifma[static_cast<std::size_t>(l)] = static_cast<std::int64_t>(static_cast<std::uint64_t>(g & 0xffff) << 36);
            cut[static_cast<std::size_t>(l)] = g < 0 ? (std::int64_t{1} << 52) - 1 : 0;
        }
        w.gifma[k] = _mm512_loadu_si512(gifma.data());
        w.cut[k] = _mm512_loadu_si512(cut.data());
    }
    return true;
}

[[gnu::target(ZELVANE_AVX512)]] void storewide(const widestate& w, vectorcascade& v) noexcept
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
[[gnu::target(ZELVANE_AVX512 ",avx512ifma"), gnu::always_inline]] inline __m512i sectionoutput(const widecoefs& w, int k,
                                                                                       __m512i x, __m512i band) noexcept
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
[[gnu::target(ZELVANE_AVX512 ",avx512ifma"), gnu::always_inline]] inline __m512i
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
[[gnu::target(ZELVANE_AVX512 ",avx512ifma"), gnu::always_inline]] inline __m512i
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
[[gnu::target(ZELVANE_AVX512 ",avx512ifma")]] void cascadesavx512(widestate& state, const widecoefs& c, const cascadeout* in,
                                                                 cascadeout* out, std::size_t n) noexcept
{
    // A local copy: the output stores cannot alias it, so the compiler may
    // keep the sections in registers across steps.
    widestate w = state;
    constexpr std::size_t last = depth - 1;
    __m512i o[pairs];
    for (__m512i& x : o) x = _mm512_setzero_si512();
    // Pair 0's input: the new frame below, section 5's output above.
#define ZELVANE_FIRSTIN(t) join((t) < n ? cascadein(in, (t)) : _mm256_setzero_si256(), lowhalf(o[pairs - 1]))
#define ZELVANE_PUT(t)                                                                                     \
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[(t) - last].data()),                                   \
                     _mm256_cvtepi64_epi32(highhalf(o[pairs - 1])))
    // A filling or draining step: section j moves only if frame t - j is one
    // of the n.
    const auto live = [n](std::size_t t, int j) { return t >= static_cast<std::size_t>(j) && t - static_cast<std::size_t>(j) < n; };
    const auto partialstep = [&](std::size_t t) __attribute__((target(ZELVANE_AVX512 ",avx512ifma"))) {
        const __m512i x = ZELVANE_FIRSTIN(t);  // before pair 5 moves on
        for (int k = pairs - 1; k >= 0; --k) {
            const auto active = static_cast<__mmask8>((live(t, k) ? 0x0f : 0) | (live(t, k + pairs) ? 0xf0 : 0));
            o[k] = partialsection<ifma>(w, c, k, k == 0 ? x : o[k - 1], active);
        }
        if (t >= last) ZELVANE_PUT(t);
    };
    // A full step; after it, the older registers hold the newest values.
    const auto step = [&](std::size_t t, __m512i(&xolder)[pairs], __m512i(&ynewest)[pairs],
                          __m512i(&yolder)[pairs]) __attribute__((target(ZELVANE_AVX512 ",avx512ifma"), always_inline)) {
        const __m512i x = ZELVANE_FIRSTIN(t);
        _Pragma("GCC unroll 6") for (int k = pairs - 1; k > 0; --k) o[k] =
            pairsection<ifma>(c, k, o[k - 1], xolder[k], ynewest[k], yolder[k]);
        o[0] = pairsection<ifma>(c, 0, x, xolder[0], ynewest[0], yolder[0]);
        ZELVANE_PUT(t);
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
#undef ZELVANE_FIRSTIN
#undef ZELVANE_PUT
}

// Frames of the cascades' output to playback bytes and meter sums, one frame
// at a time.
void matrixbaseline(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight, std::byte* outframe,
                    std::array<std::int32_t, 4>& meters) noexcept
{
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

// Frames of the cascades' output to playback bytes and meter sums, two frames
// per step: the frame's four outputs (sum L, sum R, dif L, dif R) become
// (F L, F R, B L, B R), which is the order of the playback frame.
[[gnu::target("avx2")]] void matrixavx2(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight,
                                        std::byte* outframe, std::array<std::int32_t, 4>& meters) noexcept
{
    const __m256i w = _mm256_setr_epi32(weight[0], weight[1], weight[0], weight[1], weight[0], weight[1], weight[0],
                                        weight[1]);
    const __m256i frontback = _mm256_setr_epi32(1, 1, -1, -1, 1, 1, -1, -1);
    const __m256i bytes = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // |v| / 192000 as (|v| >> 9) / 375, the last by a multiply: exact for
    // every |v| up to 2^31.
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
    matrixbaseline(eq + m, n - m, weight, outframe, meters);  // an odd last frame
}

// Capture frames to pre-gained samples of both channels, four frames (24
// bytes, read as two overlapping 16-byte halves) per step.
[[gnu::target("avx2")]] void unpackavx2(const std::byte* in, std::size_t n, int gain, std::int32_t* left,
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
    for (; m < n; ++m) {
        left[m] = pregain(unpack24(in + m * captureframebytes), gain);
        right[m] = pregain(unpack24(in + m * captureframebytes + 3), gain);
    }
}

void unpackbaseline(const std::byte* in, std::size_t n, int gain, std::int32_t* left, std::int32_t* right) noexcept
{
    for (std::size_t m = 0; m < n; ++m) {
        left[m] = pregain(unpack24(in + m * captureframebytes), gain);
        right[m] = pregain(unpack24(in + m * captureframebytes + 3), gain);
    }
}

// The cascades' inputs of each frame side by side: (u L, u R, D L, D R).
void interleave(const std::array<channelrun, 2>& r, cascadeout* in, std::size_t n) noexcept
{
    std::size_t m = 0;
    for (; m + 4 <= n; m += 4) {
        const auto load = [m](const std::array<std::int32_t, run>& a) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + m));
        };
        const __m128i u0 = load(r[0].u), u1 = load(r[1].u), d0 = load(r[0].D), d1 = load(r[1].D);
        const __m128i ulo = _mm_unpacklo_epi32(u0, u1), uhi = _mm_unpackhi_epi32(u0, u1);
        const __m128i dlo = _mm_unpacklo_epi32(d0, d1), dhi = _mm_unpackhi_epi32(d0, d1);
        auto* out = reinterpret_cast<__m128i*>(in[m].data());
        _mm_storeu_si128(out, _mm_unpacklo_epi64(ulo, dlo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(ulo, dlo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(uhi, dhi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(uhi, dhi));
    }
    for (; m < n; ++m) in[m] = {r[0].u[m], r[1].u[m], r[0].D[m], r[1].D[m]};
}

}  // namespace

blockresult runchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                     std::span<std::byte> playback, simdlevel level) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);
    const bool vector = level >= simdlevel::avx2;
    const bool vectorcascades = vector && gainsfit(state);
    const bool wide = vectorcascades && level >= simdlevel::avx512;
    const kernels& k = vector ? avx2kernels : baselinekernels;

    std::array<channelrun, 2> r;
    std::array<cascadeout, run> in, eq;
    std::array<std::int32_t, 4> meters{};  // front-left, back-left, front-right, back-right
    std::array<std::size_t, 2> openframes{};
    const std::int32_t gain = positions.gain;
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};

    // The oscillator index restarts at 0 with the first frame, and each run
    // starts first % period entries into a table that begins at index 0.
    const auto period = static_cast<std::size_t>(state.loperiod);
    const bool onetable = period <= maxperiod;
    oscillator osc;
    const auto filltable = [&](std::size_t from) {
        for (std::size_t m = 0, i = from % period; m < osc.cos.size(); ++m, i = i + 1 == period ? 0 : i + 1)
            osc.cos[m] = state.costab[i], osc.sin[m] = state.sintab[i];
    };
    if (onetable) filltable(0);

    vectorcascade v;
    widestate w;
    widecoefs wc;
    if (vectorcascades) loadcascade(state, v);
    if (wide) loadwide(v, w, wc);
    const bool ifma = wide && level >= simdlevel::avx512ifma && loadifma(state, wc);

    for (std::size_t first = 0; first < frames; first += run) {
        const std::size_t n = std::min(run, frames - first);
        const std::byte* bytes = capture.data() + first * captureframebytes;
        if (vector)
            unpackavx2(bytes, n, gain, r[0].s.data() + pad, r[1].s.data() + pad);
        else
            unpackbaseline(bytes, n, gain, r[0].s.data() + pad, r[1].s.data() + pad);

        if (!onetable) filltable(first);
        const std::size_t start = onetable ? first % period : 0;
        for (int c = 0; c < 2; ++c)
            openframes[static_cast<std::size_t>(c)] += channelstage(state, c, r[static_cast<std::size_t>(c)], osc.cos.data() + start,
                                                                    osc.sin.data() + start, n, positions, level, k);

        interleave(r, in.data(), n);
        if (ifma)
            cascadesavx512<true>(w, wc, in.data(), eq.data(), n);
        else if (wide)
            cascadesavx512<false>(w, wc, in.data(), eq.data(), n);
        else if (vectorcascades)
            cascadesavx2(v, in.data(), eq.data(), n);
        else
            cascadesportable(state, in.data(), eq.data(), n);

        std::byte* outframe = playback.data() + first * playbackframebytes;
        if (vector)
            matrixavx2(eq.data(), n, weight, outframe, meters);
        else
            matrixbaseline(eq.data(), n, weight, outframe, meters);
    }
    if (wide) storewide(w, v);
    if (vectorcascades) storecascade(state, v);

    blockresult out;
    out.carrier = openframes[0] + openframes[1] != 0;
    for (std::size_t c = 0; c < 2; ++c) out.openframes[c] = static_cast<std::int32_t>(openframes[c]);
    for (std::size_t m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

}  // namespace zelvane
