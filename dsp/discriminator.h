// Carrier discriminator: recovers, per input channel and sample, the frequency
// deviation of the 30 kHz carrier and whether a carrier was present.
//
// Chain per sample: band-pass, mix with a table oscillator into I and Q,
// low-pass both, gate on their level against T*T, measure the phase with
// atan2 (held while the gate is shut), differentiate with wrap-around, and
// low-pass the phase step. Integer arithmetic throughout except the one atan2.
#pragma once

#include <cstdint>

#include "dspstate.h"
#include "samples.h"

namespace zelvane {

inline constexpr int carrierfrequency = 30000;

// Phase units: a full turn of the carrier is 65536, pi is 32768.
inline constexpr std::int32_t halfturn = 32768;
inline constexpr std::int32_t fullturn = 65536;

// Greatest common divisor by Euclid's rule (truncating remainder).
std::int32_t gcd(std::int32_t a, std::int32_t b);

// Fills loperiod, costab and sintab: loperiod = 96000 / gcd(96000, 30000) = 16
// entries holding five oscillator cycles, each value scaled by 32768 and
// truncated toward zero.
void buildlo(dspstate& state);

// The phase of the low-passed mixer outputs in phase units: atan2 with y = LI
// and x = LQ, in single precision, scaled by 32768 / pi and truncated. The
// argument order makes the phase step positive above 30 kHz.
std::int32_t measurephase(std::int32_t li, std::int32_t lq) noexcept;

// A phase difference brought back into -32768..32768: first d > 32768 loses a
// turn, then d < -32768 gains one, so +-32768 stay as they are.
std::int32_t wrapphasestep(std::int32_t d) noexcept;

// The gate: open when (LI>>16)^2 + (LQ>>16)^2 > T^2, strictly, as signed
// 32-bit values (a sum that wraps negative keeps the gate shut).
bool gateopen(std::int32_t li, std::int32_t lq, std::int32_t threshold) noexcept;

struct carrierresult {
    std::int32_t D;  // low-passed phase step, unshifted (Q16 scale)
    bool open;       // the gate let this sample's phase through
};

// One step for channel c (0 or 1), oscillator index k (0..loperiod-1), the
// channel's gain-adjusted 16-bit-scale sample s and the threshold position T.
carrierresult carrierstep(dspstate& state, int c, int k, std::int32_t s, std::int32_t threshold) noexcept;

}  // namespace zelvane
