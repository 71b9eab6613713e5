// The sample formats at the edges of the block processor: 24-bit
// little-endian PCM in the capture and playback buffers, the pre-gain that
// brings a capture sample to 16-bit scale, and the meter's per-sample
// contribution.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "wrap.h"

namespace zelvane {

// Frames per second of both streams, capture and playback.
inline constexpr int streamrate = 96000;

// Three little-endian bytes placed in bits 8..31: the sample times 256.
inline std::int32_t unpack24(const std::byte* p) noexcept
{
    const std::uint32_t word = (std::to_integer<std::uint32_t>(p[0]) << 8) |
                               (std::to_integer<std::uint32_t>(p[1]) << 16) |
                               (std::to_integer<std::uint32_t>(p[2]) << 24);
    return static_cast<std::int32_t>(word);
}

// (x << g) >> 16: the shift left loses the bits past bit 31 (a sample too
// loud for the gain wraps, nothing clips); the shift right is arithmetic.
constexpr std::int32_t pregain(std::int32_t x, int g) noexcept
{
    return wrapshl(x, g) >> 16;
}

// Bits 8..31 of v as three little-endian bytes (v >> 8, rounding down).
inline void pack24(std::int32_t v, std::byte* p) noexcept
{
    const auto word = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::byte>(word >> 8);
    p[1] = static_cast<std::byte>(word >> 16);
    p[2] = static_cast<std::byte>(word >> 24);
}

// A meter's share of one output sample: ((|v| / 96000) * 500) / 1000, half of
// |v| / 96000 (the stream rate) rounded down. Truncating q = |v| / 96000 and
// then q / 2 is truncating once by 192000, which holds for the one negative
// |v| too: |-2^31| is -2^31 in two's complement, so it contributes -11184.
constexpr std::int32_t metercontribution(std::int32_t v) noexcept
{
    return wrapabs(v) / (2 * streamrate);
}

// A 24-bit sample (-2^23 .. 2^23 - 1) as a float: x / 2^23, exact, since a
// float holds 24 bits of mantissa.
inline float tofloat(std::int32_t sample24) noexcept
{
    return static_cast<float>(sample24) / 8388608.0f;
}

// A float back to a 24-bit sample: x * 2^23 rounded to the nearest integer
// (halves to even) and clipped to the 24-bit range (NaN becomes 0), so
// tofloat's results come back unchanged and anything else lands on the
// nearest sample. Float hosts (JACK, plugin hosts) hand samples over this way.
inline std::int32_t fromfloat(float x) noexcept
{
    if (std::isnan(x)) return 0;
    // In double, so that the product is exact for every float and the
    // clipping happens before any conversion to an integer.
    const double scaled = std::nearbyint(static_cast<double>(x) * 8388608.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
}

}  // namespace zelvane
