// Two's-complement 32-bit arithmetic that wraps instead of overflowing.
//
// The decoder's integer arithmetic is defined to wrap modulo 2^32: nothing
// saturates and no overflow is detected. In C++ a signed overflow is undefined
// behaviour, so every operation that may wrap goes through these helpers, which
// compute on unsigned values (where wrapping is defined) and convert back
// (a defined two's-complement conversion since C++20).
#pragma once

#include <cstdint>

namespace zelvane {

constexpr std::int32_t wrapadd(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrapsub(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The low 32 bits of the signed product.
constexpr std::int32_t wrapmul(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Left shift within 32 bits: bits moved past bit 31 are lost. shift is 0..31.
constexpr std::int32_t wrapshl(std::int32_t a, int shift) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << shift);
}

// |a| in two's complement: the absolute value of -2^31 is -2^31 again.
constexpr std::int32_t wrapabs(std::int32_t a) noexcept
{
    return a < 0 ? wrapsub(0, a) : a;
}

// 64-bit counterparts for the equaliser section, whose products and sums are
// 64 bits wide.
constexpr std::int64_t wrapadd64(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapsub64(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapmul64(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The low 32 bits of a 64-bit value, as a signed sample.
constexpr std::int32_t low32(std::int64_t a) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a)));
}

}  // namespace zelvane
