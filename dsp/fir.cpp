#include "fir.h"

#include <cassert>
#include <cmath>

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
    : hist(static_cast<std::size_t>(ntaps), 0), ntaps(ntaps), coef(coef)
{
}

std::int32_t fir::filter(std::int32_t x) noexcept
{
    hist[static_cast<std::size_t>(pos)] = x;
    std::int32_t sum = 0;
    // Newest sample first: walk the ring backwards from pos.
    int j = pos;
    for (int i = 0; i < ntaps; ++i) {
        sum = wrapadd(sum, wrapmul(hist[static_cast<std::size_t>(j)], coef[i]));
        j = (j == 0) ? ntaps - 1 : j - 1;
    }
    pos = (pos + 1 == ntaps) ? 0 : pos + 1;
    return sum;
}

}  // namespace zelvane
