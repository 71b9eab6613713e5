/*
 * Runs the level's phase kernel over pieces of at most 256 samples, then revisits the samples it
 * marked and overwrites their phase with the exact result.
 */
#include "fastphase.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dsp/discriminator.h"
#include "kernelbodies.h"
#include "kernels.h"

namespace zelvane {

double approxatan2(double y, double x) noexcept { return kernelbodies::approx(y, x); }

void gatedphases(std::span<const std::int32_t> li, std::span<const std::int32_t> lq, std::int32_t threshold,
                 std::span<std::int32_t> phase, std::span<std::uint8_t> open, simdlevel level) noexcept
{
    assert(lq.size() == li.size() && phase.size() >= li.size() && open.size() >= li.size());
    constexpr std::size_t run = 256;
    std::uint8_t needsexact[run];
    const chainkernels& kernels = kernelsfor(level);
    for (std::size_t first = 0; first < li.size(); first += run) {
        const std::size_t n = std::min(run, li.size() - first);
        kernels.phases(li.data() + first, lq.data() + first, threshold, phase.data() + first, open.data() + first,
                       needsexact, n);
        // About one sample in a hundred: skip eight at a time.
        for (std::size_t m = 0; m < n; m += 8) {
            // Zeroed first, so that a tail shorter than eight leaves the upper bytes unmarked.
            std::uint64_t marks = 0;
            std::memcpy(&marks, needsexact + m, std::min<std::size_t>(8, n - m));
            for (; marks != 0; marks &= marks - 1) {
                // Each mark is a byte of 0 or 1, so clearing the lowest set bit drops one whole
                // mark; on little-endian x86 a mark in byte 3 is bit 24, and 24 / 8 = 3.
                const std::size_t k = m + static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
                phase[first + k] = measurephase(li[first + k], lq[first + k]);
            }
        }
    }
}

}  // namespace zelvane
