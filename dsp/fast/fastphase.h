// The discriminator's gate and phase meter over a run of samples, giving
// exactly what gateopen() and measurephase() give sample by sample, several
// times faster.
//
// measurephase() rounds a double-precision atan2 to single precision and only
// then scales and truncates, so two ways of getting the angle agree on the
// phase whenever they round to the same float. approxatan2() is within a few
// 1e-13 (relative) of the true angle; an angle is accepted only when its whole
// neighbourhood of relative width 2^-32 rounds to one float, which the exact
// atan2 (within an ulp of the true angle) then also lands in. Otherwise (about
// one sample in a hundred, and whenever an input is zero) the exact call
// decides. The 512-bit path also scales by a multiplication with 1/pi where
// the exact call divides by pi, and hands the rare angle whose scaled value
// lies within 2^-34 of an integer to the exact call as well. tests/fastchain
// checks the error bound densely and the phases against measurephase().
//
// Worker thread; allocates nothing.
#pragma once

#include <cstdint>
#include <span>

#include "simdlevel.h"

namespace zelvane {

// atan2(y, x) from a 15-term series after reduction to |u| <= tan(pi/8);
// |result - atan2(y, x)| <= 2^-40 * |atan2(y, x)| for finite y, x not both 0.
double approxatan2(double y, double x) noexcept;

// For each n: open[n] = gateopen(li[n], lq[n], threshold), and where open,
// phase[n] = measurephase(li[n], lq[n]); elsewhere phase[n] is unspecified.
void gatedphases(std::span<const std::int32_t> li, std::span<const std::int32_t> lq, std::int32_t threshold,
                 std::span<std::int32_t> phase, std::span<std::uint8_t> open,
                 simdlevel level = detectsimd()) noexcept;

}  // namespace zelvane
