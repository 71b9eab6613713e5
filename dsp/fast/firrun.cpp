#include "firrun.h"

#include <cassert>
#include <cstddef>

#include "kernels.h"

namespace zelvane {

namespace {

bool symmetric(const std::int32_t* coef, int ntaps) noexcept
{
    for (int i = 0; i < ntaps / 2; ++i)
        if (coef[i] != coef[ntaps - 1 - i]) return false;
    return true;
}

}  // namespace

void filterrun(fir& filter, std::span<std::int32_t> padded, std::span<std::int32_t> out, simdlevel level) noexcept
{
    const int ntaps = filter.taps();
    const std::int32_t* coef = filter.coefficients();
    const auto n = static_cast<std::size_t>(ntaps);
    assert(padded.size() == n - 1 + out.size());
    if (out.empty()) return;
    // History oldest first in front of the inputs.
    filter.history(padded.first(n - 1));
    const std::int32_t* x = padded.data() + (n - 1);
    if (ntaps == firtaps) {
        // With a symmetric table the two samples that share a coefficient
        // are added first: c*a + c*b == c*(a + b) modulo 2^32.
        const chainkernels& k = kernelsfor(level);
        (symmetric(coef, ntaps) ? k.firfolded : k.fir)(coef, x, out.data(), out.size());
    } else {
        for (std::size_t m = 0; m < out.size(); ++m) {
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < n; ++i)
                sum += static_cast<std::uint32_t>(x[static_cast<std::ptrdiff_t>(m) - static_cast<std::ptrdiff_t>(i)]) *
                       static_cast<std::uint32_t>(coef[i]);
            out[m] = static_cast<std::int32_t>(sum);
        }
    }
    filter.restart(padded);
}

}  // namespace zelvane
