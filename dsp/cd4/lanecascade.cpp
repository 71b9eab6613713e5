/*
 * Runs a cascade of biquads over four float channels at once, one channel per vector lane, with
 * the arithmetic in double. Coefficients are set per section and lane, so the channels can carry
 * different filters. Each run goes through a kernel picked by the processor's features; it loads
 * coefficients and state into vectors, filters frame by frame and stores the state back, so
 * consecutive runs continue one stream until a reset.
 */
#include "dsp/cd4/lanecascade.h"

#include <cstring>

namespace zelvane::cd4 {

namespace {

using d4 = double __attribute__((vector_size(32)));
using sectionstate = std::array<std::array<double, lanes>, maxsections>;

[[gnu::always_inline]] inline d4 load4(const std::array<double, lanes>& a) noexcept
{
    d4 v;
    std::memcpy(&v, a.data(), sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store4(std::array<double, lanes>& a, d4 v) noexcept
{
    std::memcpy(a.data(), &v, sizeof v);
}

// Transposed direct form II, section after section within each frame; the
// sections' recurrences are independent of one another, so the processor
// overlaps them across frames.
[[gnu::always_inline]] inline void cascadebody(const std::array<lanecascade::coefficients, maxsections>& c,
                                               sectionstate& s1, sectionstate& s2, std::size_t count,
                                               const std::array<float*, lanes>& in,
                                               const std::array<float*, lanes>& out, std::size_t n) noexcept
{
    // Local copies serve the whole run, and the members get the new state only after the last
    // frame. count must not exceed maxsections.
    d4 b0[maxsections], b1[maxsections], b2[maxsections], a1[maxsections], a2[maxsections];
    d4 z1[maxsections], z2[maxsections];
    for (std::size_t s = 0; s < count; ++s) {
        b0[s] = load4(c[s].b0);
        b1[s] = load4(c[s].b1);
        b2[s] = load4(c[s].b2);
        a1[s] = load4(c[s].a1);
        a2[s] = load4(c[s].a2);
        z1[s] = load4(s1[s]);
        z2[s] = load4(s2[s]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        // All four inputs of a frame are read before any output is written, so a channel may be
        // filtered in place.
        d4 v = {in[0][i], in[1][i], in[2][i], in[3][i]};
        for (std::size_t s = 0; s < count; ++s) {
            const d4 y = b0[s] * v + z1[s];
            // The order matters: z1 takes the previous frame's z2, which the next line overwrites.
            z1[s] = b1[s] * v - a1[s] * y + z2[s];
            z2[s] = b2[s] * v - a2[s] * y;
            // Each section feeds the next in double; narrowing to float happens once, after the
            // last. With count at 0 the input passes unchanged.
            v = y;
        }
        out[0][i] = static_cast<float>(v[0]);
        out[1][i] = static_cast<float>(v[1]);
        out[2][i] = static_cast<float>(v[2]);
        out[3][i] = static_cast<float>(v[3]);
    }
    for (std::size_t s = 0; s < count; ++s) {
        store4(s1[s], z1[s]);
        store4(s2[s], z2[s]);
    }
}

using cascadefunction = void (*)(const std::array<lanecascade::coefficients, maxsections>&, sectionstate&,
                                 sectionstate&, std::size_t, const std::array<float*, lanes>&,
                                 const std::array<float*, lanes>&, std::size_t) noexcept;

// The shared body is inlined here and so compiled for AVX2 and FMA; a processor without them must
// not enter this function.
[[gnu::target("avx2,fma")]] void cascadeavx2(const std::array<lanecascade::coefficients, maxsections>& c,
                                             sectionstate& s1, sectionstate& s2, std::size_t count,
                                             const std::array<float*, lanes>& in,
                                             const std::array<float*, lanes>& out, std::size_t n) noexcept
{
    cascadebody(c, s1, s2, count, in, out, n);
}

void cascadebaseline(const std::array<lanecascade::coefficients, maxsections>& c, sectionstate& s1,
                     sectionstate& s2, std::size_t count, const std::array<float*, lanes>& in,
                     const std::array<float*, lanes>& out, std::size_t n) noexcept
{
    cascadebody(c, s1, s2, count, in, out, n);
}

cascadefunction chosen() noexcept
{
    // The processor is queried on the first call only; later calls reuse the stored pointer.
    static const cascadefunction f =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? cascadeavx2 : cascadebaseline;
    return f;
}

}  // namespace

void lanecascade::set(std::size_t section, std::size_t lane, const biquad& k) noexcept
{
    // Only coefficients change: the lane's state stays, so a new curve goes on from the old one's
    // memory.
    coefficients& s = c[section];
    s.b0[lane] = k.b0;
    s.b1[lane] = k.b1;
    s.b2[lane] = k.b2;
    s.a1[lane] = k.a1;
    s.a2[lane] = k.a2;
}

void lanecascade::process(const std::array<float*, lanes>& in, const std::array<float*, lanes>& out,
                          std::size_t n) noexcept
{
    chosen()(c, s1, s2, count, in, out, n);
}

void lanecascade::reset() noexcept
{
    // Clears the memory of every section and lane but keeps the coefficients, so the next run
    // starts as if after silence.
    s1 = {};
    s2 = {};
}

}  // namespace zelvane::cd4
