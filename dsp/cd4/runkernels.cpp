#include "dsp/cd4/runkernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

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
            const f8 c = f8{} + h[j];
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
        for (std::size_t j = 0; j < count; ++j) a0 += (f8{} + h[j]) * load8(xp + stride * j);
        store8(out + i, a0);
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
// The samples before the centre are read eight at a time and turned round.
[[gnu::always_inline]] inline void symmetricdotsbody(std::span<const float> cosine, std::span<const float> sine,
                                                     const float* x, std::span<const std::uint32_t> at,
                                                     float* outreal, float* outimag) noexcept
{
    const std::size_t count = cosine.size();
    const float* hc = cosine.data();
    const float* hs = sine.data();
    for (std::size_t k = 0; k < at.size(); ++k) {
        const float* centre = x + at[k];
        f8 r{}, q{};
        for (std::size_t m = 0; m < count; m += 8) {
            const f8 after = load8(centre + m);
            const f8 back = load8(centre - m - 7);
            const f8 before = __builtin_shufflevector(back, back, 7, 6, 5, 4, 3, 2, 1, 0);
            r += load8(hc + m) * (before + after);
            q += load8(hs + m) * (before - after);
        }
        outreal[k] = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
        outimag[k] = ((q[0] + q[4]) + (q[1] + q[5])) + ((q[2] + q[6]) + (q[3] + q[7]));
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
            const f8 cr = f8{} + hr[j];
            const f8 ci = f8{} + hi[j];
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
            r0 += (f8{} + hr[j]) * x0;
            q0 += (f8{} + hi[j]) * x0;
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
    const f8 cr = f8{} + rest.real(), ci = f8{} + rest.imag();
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

[[gnu::always_inline]] inline void matrixbody(const float* sum, const float* difference, const float* weight, float gain,
                                              bool monitor, std::int32_t* front, std::int32_t* back,
                                              std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        const float d = gain * difference[i];
        const float weighted = weight[i] * d;
        front[i] = quantise(sum[i] + weighted);
        back[i] = quantise(monitor ? d : sum[i] - weighted);
    }
}

// The bodies compiled twice: for AVX2 with FMA, and for the baseline.
struct kernels {
    void (*fir)(std::span<const float>, const float*, float*, std::size_t) noexcept;
    void (*stridedfir)(std::span<const float>, std::size_t, const float*, float*, std::size_t) noexcept;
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
};

#define ZELVANE_KERNELS(suffix, attribute)                                                                       \
    attribute void fir##suffix(std::span<const float> t, const float* x, float* o, std::size_t n) noexcept    \
    {                                                                                                          \
        firrunbody(t, x, o, n);                                                                                \
    }                                                                                                          \
    attribute void stridedfir##suffix(std::span<const float> t, std::size_t s, const float* x, float* o,      \
                                      std::size_t n) noexcept                                                  \
    {                                                                                                          \
        firrunbody(t, x, o, n, s);                                                                             \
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
        symmetricdotsbody(c, s, x, a, orl, oim);                                                               \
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
        matrixbody(s, d, w, g, m, f, b, n);                                                                    \
    }                                                                                                          \
    constexpr kernels kernels##suffix{fir##suffix, stridedfir##suffix, complexfir##suffix, complexdots##suffix, symmetricdots##suffix, interleave##suffix,   \
                                      phasesteps##suffix, matrix##suffix};

ZELVANE_KERNELS(baseline, )
ZELVANE_KERNELS(avx2, [[gnu::target("avx2,fma")]])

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



}  // namespace zelvane::cd4
