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

void fir::history(std::span<std::int32_t> oldestfirst) const noexcept
{
    const auto n = static_cast<std::size_t>(ntaps);
    assert(oldestfirst.size() == n - 1);
    // hist[pos + j] is the sample of j calls ago counted from the newest one
    // stored.
    for (std::size_t j = 0; j + 1 < n; ++j) oldestfirst[n - 2 - j] = hist[static_cast<std::size_t>(pos) + j];
}

void fir::restart(std::span<const std::int32_t> inputs) noexcept
{
    const auto n = static_cast<std::size_t>(ntaps);
    assert(inputs.size() >= n);
    // The ring restarts at 0 holding the newest ntaps inputs, newest first.
    pos = 0;
    const std::int32_t* newest = inputs.data() + inputs.size() - 1;
    for (std::size_t j = 0; j < n; ++j) hist[j] = hist[j + n] = newest[-static_cast<std::ptrdiff_t>(j)];
}

}  // namespace zelvane
