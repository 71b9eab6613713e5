#include "fir.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "wrap.h"

namespace zelvane {

void tofixed(int shift, std::span<const float> source, std::span<std::int32_t> destination)
{
    assert(destination.size() >= source.size());
    const double scale = std::ldexp(1.0, shift);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // Exact product; the conversion truncates toward zero.
        destination[i] = static_cast<std::int32_t>(static_cast<double>(source[i]) * scale);
    }
}

simdlevel detectsimd() noexcept
{
    static const simdlevel level = [] {
        if (!__builtin_cpu_supports("avx2")) return simdlevel::baseline;
        const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma");
        if (!avx512) return simdlevel::avx2;
        return __builtin_cpu_supports("avx512ifma") ? simdlevel::avx512ifma : simdlevel::avx512;
    }();
    return level;
}

fir::fir(int ntaps, const std::int32_t* coef)
    : hist(2 * static_cast<std::size_t>(ntaps), 0), ntaps(ntaps), coef(coef)
{
}

std::int32_t fir::filter(std::int32_t x) noexcept
{
    // The ring runs downwards and every sample is stored twice, ntaps apart,
    // so the newest-first history is always the contiguous run hist[pos ..
    // pos + ntaps - 1] and pairs with coef[0 .. ntaps - 1] in order: a plain
    // dot product the compiler vectorises. Unsigned arithmetic gives exactly
    // the low 32 bits of each product and of the sum.
    pos = (pos == 0) ? ntaps - 1 : pos - 1;
    const auto n = static_cast<std::size_t>(ntaps);
    const std::int32_t* newest = hist.data() + pos;
    hist[static_cast<std::size_t>(pos)] = x;
    hist[static_cast<std::size_t>(pos) + n] = x;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<std::uint32_t>(newest[i]) * static_cast<std::uint32_t>(coef[i]);
    return static_cast<std::int32_t>(sum);
}

namespace {

// Eight (or sixteen) outputs at a time, one lane each: every tap is one
// broadcast coefficient times neighbouring inputs. Unsigned lanes give
// exactly the low 32 bits of each product and sum, as the scalar filter does.
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));

// x points at the first input; x[-1 .. -(taps - 1)] hold the history. With a
// symmetric table (coef[taps - 1 - i] == coef[i]) the two samples that share a
// coefficient are added first: c*a + c*b == c*(a + b) modulo 2^32, so the
// result is the same with half the multiplications.
template <class vec, int taps, bool symmetric>
[[gnu::always_inline]] inline void firrun(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out,
                                          std::size_t n) noexcept
{
    constexpr std::size_t lanes = sizeof(vec) / sizeof(std::uint32_t);
    vec c[taps];
    for (int i = 0; i < taps; ++i) c[i] = vec{} + static_cast<std::uint32_t>(coef[i]);
    std::size_t m = 0;
    for (; m + lanes <= n; m += lanes) {
        vec acc{};
        if constexpr (symmetric) {
            for (int i = 0; i < taps / 2; ++i) {
                vec a, b;
                std::memcpy(&a, x + m - i, sizeof a);
                std::memcpy(&b, x + m - (taps - 1 - i), sizeof b);
                acc += (a + b) * c[i];
            }
            if constexpr (taps % 2 != 0) {
                vec v;
                std::memcpy(&v, x + m - taps / 2, sizeof v);
                acc += v * c[taps / 2];
            }
        } else {
            for (int i = 0; i < taps; ++i) {
                vec v;
                std::memcpy(&v, x + m - i, sizeof v);
                acc += v * c[i];
            }
        }
        std::memcpy(out + m, &acc, sizeof acc);
    }
    for (; m < n; ++m) {
        std::uint32_t sum = 0;
        for (int i = 0; i < taps; ++i)
            sum += static_cast<std::uint32_t>(x[static_cast<std::ptrdiff_t>(m) - i]) * static_cast<std::uint32_t>(coef[i]);
        out[m] = static_cast<std::int32_t>(sum);
    }
}

template <bool symmetric>
void firrunbaseline(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out, std::size_t n) noexcept
{
    firrun<u32x8, firtaps, symmetric>(coef, x, out, n);
}

template <bool symmetric>
[[gnu::target("avx2")]] void firrunavx2(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out,
                                        std::size_t n) noexcept
{
    firrun<u32x8, firtaps, symmetric>(coef, x, out, n);
}

// The last up to fifteen outputs of a run go eight wide, then one by one.
template <bool symmetric>
[[gnu::target("avx2,avx512f,avx512vl,avx512dq")]] void firrunavx512(const std::int32_t* coef, const std::int32_t* x,
                                                                    std::int32_t* out, std::size_t n) noexcept
{
    const std::size_t wide = n / 16 * 16;
    firrun<u32x16, firtaps, symmetric>(coef, x, out, wide);
    firrun<u32x8, firtaps, symmetric>(coef, x + wide, out + wide, n - wide);
}

bool symmetric(const std::int32_t* coef, int ntaps) noexcept
{
    for (int i = 0; i < ntaps / 2; ++i)
        if (coef[i] != coef[ntaps - 1 - i]) return false;
    return true;
}

}  // namespace

void fir::filterblock(std::span<std::int32_t> padded, std::span<std::int32_t> out, simdlevel level) noexcept
{
    const auto n = static_cast<std::size_t>(ntaps);
    assert(padded.size() == n - 1 + out.size());
    if (out.empty()) return;
    // History oldest first in front of the inputs: hist[pos + j] is the sample
    // of j calls ago counted from the newest one stored.
    for (std::size_t j = 0; j + 1 < n; ++j) padded[n - 2 - j] = hist[static_cast<std::size_t>(pos) + j];
    const std::int32_t* x = padded.data() + (n - 1);
    if (ntaps == firtaps) {
        const bool folded = symmetric(coef, ntaps);
        const auto kernel = level >= simdlevel::avx512 ? (folded ? firrunavx512<true> : firrunavx512<false>)
                            : level >= simdlevel::avx2 ? (folded ? firrunavx2<true> : firrunavx2<false>)
                                                       : (folded ? firrunbaseline<true> : firrunbaseline<false>);
        kernel(coef, x, out.data(), out.size());
    } else {
        for (std::size_t m = 0; m < out.size(); ++m) {
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < n; ++i)
                sum += static_cast<std::uint32_t>(x[static_cast<std::ptrdiff_t>(m) - static_cast<std::ptrdiff_t>(i)]) *
                       static_cast<std::uint32_t>(coef[i]);
            out[m] = static_cast<std::int32_t>(sum);
        }
    }
    // The ring restarts at 0 holding the newest ntaps inputs, newest first.
    pos = 0;
    const std::int32_t* newest = padded.data() + padded.size() - 1;
    for (std::size_t j = 0; j < n; ++j) hist[j] = hist[j + n] = newest[-static_cast<std::ptrdiff_t>(j)];
}

}  // namespace zelvane
