#include "dsp/cd4/runkernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/samples.h"

namespace zelvane::cd4 {

namespace {

// Eight floats in one register where AVX is there (two elsewhere).
using f8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline f8 load8(const float* p) noexcept
{
    f8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store8(float* p, f8 v) noexcept { std::memcpy(p, &v, sizeof v); }

// One value in every lane: a broadcast (f8{} + v is an addition the compiler
// must keep, since 0 + -0 is +0).
[[gnu::always_inline]] inline f8 splat(float v) noexcept
{
    // As a shuffle of lane 0: the compiler builds a vector written out lane by
    // lane one insert at a time in the AVX2 kernels.
    const f8 first{v};
    return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Keeps two loaded vectors in registers: left to itself the compiler reads
// each sample vector twice from memory (once for a sum, once for a
// difference), and the loads are what the band-pass's inner loop waits on.
// Only where a vector is one register (AVX); the baseline's f8 is two.
template <bool wide>
[[gnu::always_inline]] inline void inregisters(f8& a, f8& b) noexcept
{
    if constexpr (wide) asm("" : "+x"(a), "+x"(b));
}

// A product the compiler may not fuse into the sum after it: the matrix
// rounds the weighted difference on its own, as the baseline build (which
// has no fused multiply-add) does, so that both give the same samples.
template <bool wide>
[[gnu::always_inline]] inline void rounded(f8& a) noexcept
{
    if constexpr (wide) asm("" : "+x"(a));
}

// atan(t) on [0, 1] as t P(t^2): a minimax fit, largest error 3.8e-8.
constexpr float atancoef[8] = {9.999993356e-01f, -3.332986077e-01f, 1.994656552e-01f, -1.390862881e-01f,
                               9.642195261e-02f, -5.591229643e-02f, 2.186293554e-02f, -4.054560708e-03f};


[[gnu::always_inline]] inline void firrunbody(std::span<const float> taps, const float* x, float* out, std::size_t n,
                                              std::size_t stride = 1) noexcept
{
    const std::size_t count = taps.size();
    const float* h = taps.data();
    std::size_t i = 0;
    // Four registers of outputs at a time: each tap's sample loads feed 32
    // products and the sums stay in registers.
    for (; i + 32 <= n; i += 32) {
        f8 a0{}, a1{}, a2{}, a3{};
        const float* xp = x + i;
        for (std::size_t j = 0; j < count; ++j) {
            const f8 c = splat(h[j]);
            const float* xj = xp + stride * j;
            a0 += c * load8(xj);
            a1 += c * load8(xj + 8);
            a2 += c * load8(xj + 16);
            a3 += c * load8(xj + 24);
        }
        store8(out + i, a0);
        store8(out + i + 8, a1);
        store8(out + i + 16, a2);
        store8(out + i + 24, a3);
    }
    for (; i < n; i += 8) {
        f8 a0{};
        const float* xp = x + i;
        for (std::size_t j = 0; j < count; ++j) a0 += splat(h[j]) * load8(xp + stride * j);
        store8(out + i, a0);
    }
}

// Deals a window of samples into `gap` streams, stream r (at streams + r
// length) taking window samples r, r + gap, ...; zeros past the window up to
// each stream's length (which must hold its share and more).
[[gnu::always_inline]] inline void deal(const float* lo, std::size_t window, std::size_t gap, float* streams,
                                        std::size_t length) noexcept
{
    std::size_t dealt = 0;  // window samples dealt in vector code
    if (gap == 2)
        for (; dealt + 16 <= window; dealt += 16) {
            const f8 a = load8(lo + dealt), b = load8(lo + dealt + 8);
            store8(streams + dealt / 2, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
            store8(streams + length + dealt / 2, __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15));
        }
    if (gap == 4)
        for (; dealt + 32 <= window; dealt += 32) {
            const f8 a = load8(lo + dealt), b = load8(lo + dealt + 8);
            const f8 c = load8(lo + dealt + 16), d = load8(lo + dealt + 24);
            float* at0 = streams + dealt / 4;
            store8(at0, __builtin_shufflevector(__builtin_shufflevector(a, b, 0, 4, 8, 12),
                                                __builtin_shufflevector(c, d, 0, 4, 8, 12), 0, 1, 2, 3, 4, 5, 6, 7));
            store8(at0 + length, __builtin_shufflevector(__builtin_shufflevector(a, b, 1, 5, 9, 13),
                                                         __builtin_shufflevector(c, d, 1, 5, 9, 13), 0, 1, 2, 3, 4, 5,
                                                         6, 7));
            store8(at0 + 2 * length, __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 6, 10, 14),
                                                             __builtin_shufflevector(c, d, 2, 6, 10, 14), 0, 1, 2, 3, 4,
                                                             5, 6, 7));
            store8(at0 + 3 * length, __builtin_shufflevector(__builtin_shufflevector(a, b, 3, 7, 11, 15),
                                                             __builtin_shufflevector(c, d, 3, 7, 11, 15), 0, 1, 2, 3, 4,
                                                             5, 6, 7));
        }
    for (std::size_t r = 0; r < gap; ++r) {
        float* stream = streams + r * length;
        std::size_t t = dealt / gap;
        for (std::size_t j = dealt + r; j < window; j += gap) stream[t++] = lo[j];
        std::fill(stream + t, stream + length, 0.0f);
    }
}

// The same on an x that is zero but at every period-th sample (a signal
// brought up to a higher rate with zeros between its samples): only the
// taps that meet a sample are multiplied. In chunks of outputs: each
// chunk's window is dealt into one stream per phase of the period, and if
// all but one stream are zero (where the grid starts afresh they are not,
// for as long as the filter remembers the old phase) the outputs of each
// phase are the sums over the taps that meet that stream; else every
// product is computed. Either way each output is firrunbody's sum over the
// same taps in the same order, less products with a zero: the same result.
constexpr std::size_t sparsechunk = 256;    // outputs
constexpr std::size_t sparseperiod = 8;
constexpr std::size_t sparsecapacity = 2048;  // floats: the chunk's window, dealt
constexpr std::size_t sparseblock = 32;     // outputs per register block

// True if the floats are all zero (either sign).
[[gnu::always_inline]] inline bool allzero(const float* p, std::size_t n) noexcept
{
    using i8 = std::int32_t __attribute__((vector_size(32)));
    i8 bits{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) bits |= reinterpret_cast<i8>(load8(p + i));
    std::int32_t any = 0;
    for (std::size_t l = 0; l < 8; ++l) any |= bits[l];
    for (; i < n; ++i) any |= p[i] != 0.0f ? 1 : 0;
    return (any & 0x7fffffff) == 0;
}

[[gnu::always_inline]] inline void sparsefirbody(std::span<const float> taps, std::size_t stride, const float* x,
                                                 float* out, std::size_t n, std::size_t period) noexcept
{
    const std::size_t count = taps.size();
    const float* h = taps.data();
    const std::size_t reach = stride * (count - 1);
    if (period < 2 || period > sparseperiod ||
        (reach + sparsechunk + period - 1) / period + 2 * sparseblock > sparsecapacity / period) {
        firrunbody(taps, x, out, n, stride);
        return;
    }
    std::size_t common = period;  // of stride and period
    for (std::size_t a = stride % period; a != 0;) {
        const std::size_t b = common % a;
        common = a;
        a = b;
    }
    const std::size_t step = period / common;
    alignas(32) float streams[sparsecapacity];
    // Each phase's outputs, side by side, before they are woven into out.
    constexpr std::size_t sumslength = sparsechunk / 2 + sparseblock;
    alignas(32) float sums[sparseperiod][sumslength];
    for (std::size_t from = 0; from < n; from += sparsechunk) {
        const std::size_t chunk = std::min(sparsechunk, n - from);
        const float* xc = x + from;
        const std::size_t window = reach + chunk;
        const std::size_t length = (window + period - 1) / period + 2 * sparseblock;
        deal(xc, window, period, streams, length);
        std::size_t phase = period, nonzero = 0;
        for (std::size_t r = 0; r < period; ++r)
            if (!allzero(streams + r * length, length)) phase = r, ++nonzero;
        if (nonzero > 1) {
            firrunbody(taps, xc, out + from, chunk, stride);
            continue;
        }
        if (nonzero == 0) {
            // All zero: every sum is +0.
            std::fill_n(out + from, chunk, 0.0f);
            continue;
        }
        const float* taken = streams + phase * length;  // taken[t] = xc[phase + period t]
        // Outputs i = start + period k meet the samples through the taps j
        // with start + stride j = phase (mod period): none, or every step-th
        // from the first.
        for (std::size_t start = 0; start < period && start < chunk; ++start) {
            const std::size_t outputs = (chunk - start + period - 1) / period;
            std::size_t j0 = 0;
            while (j0 < step && (start + stride * j0) % period != phase) ++j0;
            if (j0 == step) {
                std::fill_n(sums[start], outputs + sparseblock, 0.0f);
                continue;
            }
            // Tap j0 + step u meets taken[first + advance u + k].
            const float* first = taken + (start + stride * j0 - phase) / period;
            const std::size_t advance = stride / common;
            for (std::size_t k = 0; k < outputs; k += sparseblock) {
                f8 a0{}, a1{}, a2{}, a3{};
                const float* t = first + k;
                if (outputs - k > 8) {
                    for (std::size_t j = j0; j < count; j += step, t += advance) {
                        const f8 c = splat(h[j]);
                        a0 += c * load8(t);
                        a1 += c * load8(t + 8);
                        a2 += c * load8(t + 16);
                        a3 += c * load8(t + 24);
                    }
                } else {
                    for (std::size_t j = j0; j < count; j += step, t += advance) a0 += splat(h[j]) * load8(t);
                }
                float* into = sums[start] + k;
                store8(into, a0);
                store8(into + 8, a1);
                store8(into + 16, a2);
                store8(into + 24, a3);
            }
        }
        float* o = out + from;
        std::size_t woven = 0;
        if (period == 2)
            for (; woven + 16 <= chunk; woven += 16) {
                const f8 even = load8(sums[0] + woven / 2), odd = load8(sums[1] + woven / 2);
                store8(o + woven, __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11));
                store8(o + woven + 8, __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15));
            }
        for (std::size_t r = woven % period, k = woven / period; woven < chunk; ++woven) {
            o[woven] = sums[r][k];
            if (++r == period) r = 0, ++k;
        }
    }
}

// One output of a complex FIR per listed frame: the band-pass computed only
// where a decimated stream takes a sample. Eight products at a time in two
// registers per tap set, then the lanes summed in one fixed order, so every
// output is the same wherever it falls.
[[gnu::always_inline]] inline void complexdotsbody(std::span<const float> real, std::span<const float> imag,
                                                   const float* x, std::span<const std::uint32_t> at, float* outreal,
                                                   float* outimag) noexcept
{
    const std::size_t count = real.size();
    const float* hr = real.data();
    const float* hi = imag.data();
    for (std::size_t k = 0; k < at.size(); ++k) {
        const float* xp = x + at[k];
        f8 r0{}, r1{}, q0{}, q1{};
        std::size_t j = 0;
        for (; j + 16 <= count; j += 16) {
            const f8 x0 = load8(xp + j), x1 = load8(xp + j + 8);
            r0 += load8(hr + j) * x0;
            q0 += load8(hi + j) * x0;
            r1 += load8(hr + j + 8) * x1;
            q1 += load8(hi + j + 8) * x1;
        }
        for (; j < count; j += 8) {
            const f8 x0 = load8(xp + j);
            r0 += load8(hr + j) * x0;
            q0 += load8(hi + j) * x0;
        }
        const f8 r = r0 + r1, q = q0 + q1;
        outreal[k] = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
        outimag[k] = ((q[0] + q[4]) + (q[1] + q[5])) + ((q[2] + q[6]) + (q[3] + q[7]));
    }
}

// The same for a band-pass whose taps are conjugate-symmetric about the
// centre (a real low-pass prototype moved to the band's centre): the two
// samples m frames either side of the centre share one multiply per part.
//
// Eight outputs at a time, one per lane, each lane's sums taken over m in
// order, so that an output is the same whichever outputs share its vector.
// The centres are taken in stretches a constant distance s apart (the
// decimated grid: s is the decimation, except where the grid starts afresh),
// and each stretch's samples are first dealt into s streams, sample j of the
// window going to stream j mod s: the samples at one distance m from eight
// neighbouring centres then lie side by side in one stream, a plain load.
// Outputs per vector register block, and the most outputs one stretch deals
// at a time (its streams sit in a buffer on the stack):
constexpr std::size_t symmetricblock = 32;
constexpr std::size_t stretchoutputs = 128;
constexpr std::size_t streamcapacity = 2048;  // floats
// A gap above this starts a new stretch (the streams' length grows with s).
constexpr std::uint32_t widestgap = 16;
constexpr std::size_t maxhalves = 512;

struct symmetricstretch {
    std::size_t count;  // outputs
    std::size_t gap;    // frames between their centres
};

// The longest stretch of centres at[k], at[k + 1], ... a constant gap apart
// whose streams fit the buffer.
inline symmetricstretch nextstretch(std::span<const std::uint32_t> at, std::size_t k, std::size_t halves) noexcept
{
    const std::size_t left = at.size() - k;
    if (left == 1 || at[k + 1] - at[k] > widestgap) return {1, 1};
    const std::size_t gap = at[k + 1] - at[k];
    // Window: 2 (halves - 1) + gap (count - 1) + 1 samples, dealt with
    // room for a whole vector past each stream's end.
    const std::size_t fits = (streamcapacity - 2 * halves - gap * (symmetricblock + 1)) / gap;
    const std::size_t most = std::min({left, stretchoutputs, fits});
    std::size_t count = 2;
    while (count < most && at[k + count] - at[k + count - 1] == gap) ++count;
    return {count, gap};
}

template <bool wide>
[[gnu::always_inline]] inline void symmetricdotsbody(std::span<const float> cosine, std::span<const float> sine,
                                                     const float* x, std::span<const std::uint32_t> at,
                                                     float* outreal, float* outimag) noexcept
{
    const std::size_t halves = cosine.size();
    const float* hc = cosine.data();
    const float* hs = sine.data();
    alignas(32) float streams[streamcapacity];
    std::uint32_t afteroffset[maxhalves], beforeoffset[maxhalves];
    for (std::size_t k = 0; k < at.size();) {
        const auto [count, gap] = nextstretch(at, k, halves);
        // The window: from halves - 1 before the first centre to halves - 1
        // after the last. Stream r holds window samples r, r + gap, ...;
        // past the window's end, zeros to a whole block of lanes (outputs
        // beyond count are computed from them and not kept).
        const float* lo = x + at[k] - (halves - 1);
        const std::size_t window = 2 * (halves - 1) + gap * (count - 1) + 1;
        const std::size_t length = (window + gap - 1) / gap + symmetricblock;
        deal(lo, window, gap, streams, length);
        // Sample (halves - 1) + gap i + d of the window (d = +-m) lies in
        // stream ((halves - 1) + d) mod gap at ((halves - 1) + d) / gap + i:
        // followed by its stream and place as m steps on.
        std::size_t ra = (halves - 1) % gap, ta = (halves - 1) / gap, rb = ra, tb = ta;
        for (std::size_t m = 0; m < halves; ++m) {
            afteroffset[m] = static_cast<std::uint32_t>(ra * length + ta);
            beforeoffset[m] = static_cast<std::uint32_t>(rb * length + tb);
            if (++ra == gap) ra = 0, ++ta;
            if (rb-- == 0) rb = gap - 1, --tb;
        }
        for (std::size_t i = 0; i < count; i += symmetricblock) {
            const std::size_t lanes = std::min(symmetricblock, count - i);
            f8 r0{}, r1{}, r2{}, r3{}, q0{}, q1{}, q2{}, q3{};
            const float* base = streams + i;
            if (lanes > 8) {
                for (std::size_t m = 0; m < halves; ++m) {
                    const float* after = base + afteroffset[m];
                    const float* before = base + beforeoffset[m];
                    const f8 c = splat(hc[m]), s = splat(hs[m]);
                    f8 a = load8(after), b = load8(before);
                    inregisters<wide>(a, b);
                    r0 += c * (b + a);
                    q0 += s * (b - a);
                    a = load8(after + 8), b = load8(before + 8);
                    inregisters<wide>(a, b);
                    r1 += c * (b + a);
                    q1 += s * (b - a);
                    a = load8(after + 16), b = load8(before + 16);
                    inregisters<wide>(a, b);
                    r2 += c * (b + a);
                    q2 += s * (b - a);
                    a = load8(after + 24), b = load8(before + 24);
                    inregisters<wide>(a, b);
                    r3 += c * (b + a);
                    q3 += s * (b - a);
                }
            } else {
                for (std::size_t m = 0; m < halves; ++m) {
                    const f8 a = load8(base + afteroffset[m]), b = load8(base + beforeoffset[m]);
                    r0 += splat(hc[m]) * (b + a);
                    q0 += splat(hs[m]) * (b - a);
                }
            }
            const f8 rs[4]{r0, r1, r2, r3}, qs[4]{q0, q1, q2, q3};
            for (std::size_t l = 0; l < lanes; ++l) {
                outreal[k + i + l] = rs[l / 8][l % 8];
                outimag[k + i + l] = qs[l / 8][l % 8];
            }
        }
        k += count;
    }
}

[[gnu::always_inline]] inline void complexfirrunbody(std::span<const float> real, std::span<const float> imag, const float* x,
                                  float* outreal, float* outimag, std::size_t n) noexcept
{
    const std::size_t count = real.size();
    const float* hr = real.data();
    const float* hi = imag.data();
    std::size_t i = 0;
    for (; i + 24 <= n; i += 24) {
        f8 r0{}, r1{}, r2{}, q0{}, q1{}, q2{};
        const float* xp = x + i;
        for (std::size_t j = 0; j < count; ++j) {
            const f8 cr = splat(hr[j]);
            const f8 ci = splat(hi[j]);
            const f8 x0 = load8(xp + j), x1 = load8(xp + j + 8), x2 = load8(xp + j + 16);
            r0 += cr * x0;
            r1 += cr * x1;
            r2 += cr * x2;
            q0 += ci * x0;
            q1 += ci * x1;
            q2 += ci * x2;
        }
        store8(outreal + i, r0);
        store8(outreal + i + 8, r1);
        store8(outreal + i + 16, r2);
        store8(outimag + i, q0);
        store8(outimag + i + 8, q1);
        store8(outimag + i + 16, q2);
    }
    for (; i < n; i += 8) {
        f8 r0{}, q0{};
        const float* xp = x + i;
        for (std::size_t j = 0; j < count; ++j) {
            const f8 x0 = load8(xp + j);
            r0 += splat(hr[j]) * x0;
            q0 += splat(hi[j]) * x0;
        }
        store8(outreal + i, r0);
        store8(outimag + i, q0);
    }
}

[[gnu::always_inline]] inline void interleavebody(const float* real, const float* imag, std::complex<float>* out, std::size_t n) noexcept
{
    float* o = reinterpret_cast<float*>(out);
    for (std::size_t i = 0; i < n; ++i) {
        o[2 * i] = real[i];
        o[2 * i + 1] = imag[i];
    }
}

// Eight phase steps at a time in explicit vectors (the compiler does not
// turn the angle's selections into vector code by itself): deinterleave,
// z[i] conj(z[i-1]) turned back by the rest carrier's step, then the angle.
[[gnu::always_inline]] inline void phasestepsbody(const std::complex<float>* z, std::complex<float> rest,
                                                  float hzperradian, float* deviation, std::size_t n) noexcept
{
    using i8 = std::int32_t __attribute__((vector_size(32)));
    const i8 evens{0, 2, 4, 6, 8, 10, 12, 14}, odds{1, 3, 5, 7, 9, 11, 13, 15};
    const float* p = reinterpret_cast<const float*>(z);
    const f8 cr = splat(rest.real()), ci = splat(rest.imag());
    const f8 zero{}, halfpi = zero + std::numbers::pi_v<float> / 2, pi = zero + std::numbers::pi_v<float>;
    const i8 magnitude = i8{} + 0x7fffffff;
    for (std::size_t i = 0; i < n; i += 8) {
        const f8 a = load8(p + 2 * i), b = load8(p + 2 * i + 8);
        const f8 c = load8(p + 2 * i - 2), d = load8(p + 2 * i + 6);
        const f8 xr = __builtin_shuffle(a, b, evens), xi = __builtin_shuffle(a, b, odds);
        const f8 yr = __builtin_shuffle(c, d, evens), yi = __builtin_shuffle(c, d, odds);
        const f8 sr = xr * yr + xi * yi;
        const f8 si = xi * yr - xr * yi;
        const f8 x = sr * cr + si * ci;
        const f8 y = si * cr - sr * ci;
        const f8 ax = reinterpret_cast<f8>(reinterpret_cast<i8>(x) & magnitude);
        const f8 ay = reinterpret_cast<f8>(reinterpret_cast<i8>(y) & magnitude);
        const f8 big = ax > ay ? ax : ay;
        const f8 small = ax > ay ? ay : ax;
        const f8 t = big > zero ? small / big : zero;
        const f8 s2 = t * t;
        f8 poly = zero + atancoef[7];
        for (int k = 6; k >= 0; --k) poly = poly * s2 + atancoef[k];
        f8 angle = poly * t;
        angle = ay > ax ? halfpi - angle : angle;
        angle = x < zero ? pi - angle : angle;
        angle = y < zero ? -angle : angle;
        store8(deviation + i, angle * hzperradian);
    }
}

// Float to a 24-bit sample: clipped, then rounded exactly by adding and
// taking away 1.5 * 2^52 in double (no library call, so it vectorises).
[[gnu::always_inline]] inline std::int32_t quantise(float v) noexcept
{
    const float top = 8388607.0f / 8388608.0f;
    const float clipped = v > top ? top : (v < -1.0f ? -1.0f : v);
    constexpr double magic = 6755399441055744.0;
    const double scaled = static_cast<double>(clipped) * 8388608.0;
    return static_cast<std::int32_t>((scaled + magic) - magic);
}

// The same for eight floats at once, in explicit vectors (the compiler
// leaves the scalar form's clipping and conversions scalar).
[[gnu::always_inline]] inline void quantise8(f8 v, std::int32_t* out) noexcept
{
    using d8 = double __attribute__((vector_size(64)));
    using i8 = std::int32_t __attribute__((vector_size(32)));
    const f8 top = splat(8388607.0f / 8388608.0f), bottom = splat(-1.0f);
    const f8 clipped = v > top ? top : (v < bottom ? bottom : v);
    const d8 magic = d8{} + 6755399441055744.0;
    const d8 scaled = __builtin_convertvector(clipped, d8) * 8388608.0;
    const i8 q = __builtin_convertvector((scaled + magic) - magic, i8);
    std::memcpy(out, &q, sizeof q);
}

template <bool wide>
[[gnu::always_inline]] inline void matrixbody(const float* sum, const float* difference, const float* weight, float gain,
                                              bool monitor, std::int32_t* front, std::int32_t* back,
                                              std::size_t n) noexcept
{
    const f8 g = splat(gain);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const f8 d = g * load8(difference + i);
        f8 weighted = load8(weight + i) * d;
        rounded<wide>(weighted);
        const f8 s = load8(sum + i);
        quantise8(s + weighted, front + i);
        quantise8(monitor ? d : s - weighted, back + i);
    }
    for (; i < n; ++i) {
        const float d = gain * difference[i];
        const float weighted = weight[i] * d;
        front[i] = quantise(sum[i] + weighted);
        back[i] = quantise(monitor ? d : sum[i] - weighted);
    }
}

[[gnu::always_inline]] inline std::int64_t meterbody(const std::int32_t* samples, std::size_t n) noexcept
{
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += metercontribution(static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << 8));
    return sum;
}

// A frame's 12 bytes as one 64-bit and one 32-bit store where the machine
// is little-endian (its first 8 bytes, then its last 4), so that a frame is
// two stores and not twelve; byte by byte elsewhere.
[[gnu::always_inline]] inline void packbody(const std::int32_t* fl, const std::int32_t* fr, const std::int32_t* bl,
                                            const std::int32_t* br, std::byte* playback, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        std::byte* o = playback + 12 * i;
        const auto a = static_cast<std::uint32_t>(fl[i]), b = static_cast<std::uint32_t>(fr[i]);
        const auto c = static_cast<std::uint32_t>(bl[i]), d = static_cast<std::uint32_t>(br[i]);
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t head = (a & 0xffffffu) | static_cast<std::uint64_t>(b & 0xffffffu) << 24 |
                                       static_cast<std::uint64_t>(c & 0xffffu) << 48;
            const std::uint32_t tail = ((c >> 16) & 0xffu) | d << 8;
            std::memcpy(o, &head, sizeof head);
            std::memcpy(o + 8, &tail, sizeof tail);
        } else {
            const std::uint32_t samples[4] = {a, b, c, d};
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t byte = 0; byte < 3; ++byte)
                    o[3 * k + byte] = static_cast<std::byte>(samples[k] >> (8 * byte));
        }
    }
}

// The bodies compiled twice: for AVX2 with FMA, and for the baseline.
struct kernels {
    void (*fir)(std::span<const float>, const float*, float*, std::size_t) noexcept;
    void (*stridedfir)(std::span<const float>, std::size_t, const float*, float*, std::size_t) noexcept;
    void (*sparsefir)(std::span<const float>, std::size_t, const float*, float*, std::size_t, std::size_t) noexcept;
    void (*complexfir)(std::span<const float>, std::span<const float>, const float*, float*, float*,
                       std::size_t) noexcept;
    void (*complexdots)(std::span<const float>, std::span<const float>, const float*, std::span<const std::uint32_t>,
                        float*, float*) noexcept;
    void (*symmetricdots)(std::span<const float>, std::span<const float>, const float*, std::span<const std::uint32_t>,
                          float*, float*) noexcept;
    void (*interleave)(const float*, const float*, std::complex<float>*, std::size_t) noexcept;
    void (*phasesteps)(const std::complex<float>*, std::complex<float>, float, float*, std::size_t) noexcept;
    void (*matrix)(const float*, const float*, const float*, float, bool, std::int32_t*, std::int32_t*,
                   std::size_t) noexcept;
    std::int64_t (*meter)(const std::int32_t*, std::size_t) noexcept;
    void (*pack)(const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*, std::byte*,
                 std::size_t) noexcept;
};

#define ZELVANE_KERNELS(suffix, attribute, wide)                                                                       \
    attribute void fir##suffix(std::span<const float> t, const float* x, float* o, std::size_t n) noexcept    \
    {                                                                                                          \
        firrunbody(t, x, o, n);                                                                                \
    }                                                                                                          \
    attribute void stridedfir##suffix(std::span<const float> t, std::size_t s, const float* x, float* o,      \
                                      std::size_t n) noexcept                                                  \
    {                                                                                                          \
        firrunbody(t, x, o, n, s);                                                                             \
    }                                                                                                          \
    attribute void sparsefir##suffix(std::span<const float> t, std::size_t s, const float* x, float* o,       \
                                     std::size_t n, std::size_t p) noexcept                                   \
    {                                                                                                          \
        sparsefirbody(t, s, x, o, n, p);                                                                       \
    }                                                                                                          \
    attribute void complexfir##suffix(std::span<const float> r, std::span<const float> i, const float* x,     \
                                      float* orl, float* oim, std::size_t n) noexcept                         \
    {                                                                                                          \
        complexfirrunbody(r, i, x, orl, oim, n);                                                               \
    }                                                                                                          \
    attribute void complexdots##suffix(std::span<const float> r, std::span<const float> i, const float* x,     \
                                       std::span<const std::uint32_t> a, float* orl, float* oim) noexcept     \
    {                                                                                                          \
        complexdotsbody(r, i, x, a, orl, oim);                                                                 \
    }                                                                                                          \
    attribute void symmetricdots##suffix(std::span<const float> c, std::span<const float> s, const float* x,   \
                                         std::span<const std::uint32_t> a, float* orl, float* oim) noexcept   \
    {                                                                                                          \
        symmetricdotsbody<wide>(c, s, x, a, orl, oim);                                                               \
    }                                                                                                          \
    attribute void interleave##suffix(const float* r, const float* i, std::complex<float>* o,                 \
                                      std::size_t n) noexcept                                                  \
    {                                                                                                          \
        interleavebody(r, i, o, n);                                                                            \
    }                                                                                                          \
    attribute void phasesteps##suffix(const std::complex<float>* z, std::complex<float> rest, float k,        \
                                      float* d, std::size_t n) noexcept                                        \
    {                                                                                                          \
        phasestepsbody(z, rest, k, d, n);                                                                      \
    }                                                                                                          \
    attribute void matrix##suffix(const float* s, const float* d, const float* w, float g, bool m,             \
                                  std::int32_t* f, std::int32_t* b, std::size_t n) noexcept                    \
    {                                                                                                          \
        matrixbody<wide>(s, d, w, g, m, f, b, n);                                                                    \
    }                                                                                                          \
    attribute std::int64_t meter##suffix(const std::int32_t* s, std::size_t n) noexcept                       \
    {                                                                                                          \
        return meterbody(s, n);                                                                                \
    }                                                                                                          \
    attribute void pack##suffix(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,           \
                                const std::int32_t* d, std::byte* o, std::size_t n) noexcept                   \
    {                                                                                                          \
        packbody(a, b, c, d, o, n);                                                                            \
    }                                                                                                          \
    constexpr kernels kernels##suffix{fir##suffix, stridedfir##suffix, sparsefir##suffix, complexfir##suffix, complexdots##suffix, symmetricdots##suffix, interleave##suffix,   \
                                      phasesteps##suffix, matrix##suffix, meter##suffix, pack##suffix};

ZELVANE_KERNELS(baseline, , false)
ZELVANE_KERNELS(avx2, [[gnu::target("avx2,fma")]], true)

#undef ZELVANE_KERNELS

// Chosen once per process.
const kernels& chosen() noexcept
{
    static const kernels& k =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? kernelsavx2 : kernelsbaseline;
    return k;
}

}  // namespace

void firrun(std::span<const float> taps, const float* x, float* out, std::size_t n) noexcept
{
    chosen().fir(taps, x, out, n);
}

void stridedfirrun(std::span<const float> taps, std::size_t stride, const float* x, float* out, std::size_t n) noexcept
{
    chosen().stridedfir(taps, stride, x, out, n);
}

void sparsefirrun(std::span<const float> taps, std::size_t stride, const float* x, float* out, std::size_t n,
                  std::size_t period) noexcept
{
    chosen().sparsefir(taps, stride, x, out, n, period);
}

void complexfirrun(std::span<const float> real, std::span<const float> imag, const float* x, float* outreal,
                   float* outimag, std::size_t n) noexcept
{
    chosen().complexfir(real, imag, x, outreal, outimag, n);
}

void complexdots(std::span<const float> real, std::span<const float> imag, const float* x,
                 std::span<const std::uint32_t> at, float* outreal, float* outimag) noexcept
{
    chosen().complexdots(real, imag, x, at, outreal, outimag);
}

void symmetricdots(std::span<const float> cosine, std::span<const float> sine, const float* x,
                   std::span<const std::uint32_t> at, float* outreal, float* outimag) noexcept
{
    chosen().symmetricdots(cosine, sine, x, at, outreal, outimag);
}

void interleave(const float* real, const float* imag, std::complex<float>* out, std::size_t n) noexcept
{
    chosen().interleave(real, imag, out, n);
}

void phasesteps(const std::complex<float>* z, std::complex<float> rest, float hzperradian, float* deviation,
                std::size_t n) noexcept
{
    chosen().phasesteps(z, rest, hzperradian, deviation, n);
}

void matrixrun(const float* sum, const float* difference, const float* weight, float gain, bool monitor,
               std::int32_t* front, std::int32_t* back, std::size_t n) noexcept
{
    chosen().matrix(sum, difference, weight, gain, monitor, front, back, n);
}

std::int64_t meterrun(const std::int32_t* samples, std::size_t n) noexcept { return chosen().meter(samples, n); }

void packframes(const std::int32_t* frontleft, const std::int32_t* frontright, const std::int32_t* backleft,
                const std::int32_t* backright, std::byte* playback, std::size_t n) noexcept
{
    chosen().pack(frontleft, frontright, backleft, backright, playback, n);
}

}  // namespace zelvane::cd4
