// FIR filter on 32-bit samples with Q16 integer coefficients, and the two
// 21-tap coefficient sets of the decoder.
//
// filter() returns the raw sum of products (the filtered sample in Q16 scale);
// callers shift it right by 16 where they want sample scale. Products keep
// their low 32 bits and the sum wraps modulo 2^32: nothing saturates.
//
// Objects are built once at start-up and used by one thread at a time; filter()
// allocates nothing, locks nothing and uses no floating point.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvane {

inline constexpr int firtaps = 21;

// Single-precision coefficient tables, written as IEEE bit patterns so that no
// decimal rounding can creep in. Both are symmetric (tap 20 - i == tap i).
inline constexpr std::array<std::uint32_t, firtaps> bptabbits = {
    0x3b1581b0, 0xbb175e7f, 0x3ce8e570, 0xbc98f6f3, 0xbcee2fce, 0x3c015bbd, 0x3a6b0f1e,
    0x3e2571aa, 0xbe552edd, 0xbe11d112, 0x3ed29713, 0xbe11d112, 0xbe552edd, 0x3e2571aa,
    0x3a6b0f1e, 0x3c015bbd, 0xbcee2fce, 0xbc98f6f3, 0x3ce8e570, 0xbb175e7f, 0x3b1581b0};

inline constexpr std::array<std::uint32_t, firtaps> lptabbits = {
    0xbb8fec47, 0x3be08904, 0x3c85637c, 0x3c5cad65, 0xbc3ff722, 0xbd36c22f, 0xbd3d7cb6,
    0x3c8faaff, 0x3e0eb08c, 0x3e861274, 0x3ea08106, 0x3e861274, 0x3e0eb08c, 0x3c8faaff,
    0xbd3d7cb6, 0xbd36c22f, 0xbc3ff722, 0x3c5cad65, 0x3c85637c, 0x3be08904, 0xbb8fec47};

constexpr std::array<float, firtaps> floatsfrombits(const std::array<std::uint32_t, firtaps>& bits)
{
    std::array<float, firtaps> values{};
    for (int i = 0; i < firtaps; ++i) values[i] = std::bit_cast<float>(bits[i]);
    return values;
}

// Band-pass around the 30 kHz carrier (at 96 kHz: -3 dB at about 21.6 and 38.3 kHz).
inline constexpr std::array<float, firtaps> bptab = floatsfrombits(bptabbits);
// Baseband low-pass (at 96 kHz: -3 dB at about 13.6 kHz, carrier band below -39 dB).
inline constexpr std::array<float, firtaps> lptab = floatsfrombits(lptabbits);

using q16table = std::array<std::int32_t, firtaps>;

// destination[i] = source[i] * 2^shift, truncated toward zero. The product is
// exact (a float times a power of two); only the truncation changes the value.
void tofixed(int shift, std::span<const float> source, std::span<std::int32_t> destination);

class fir {
public:
    // coef is kept, not copied: the table must outlive the filter.
    // ntaps must be at least 1.
    fir(int ntaps, const std::int32_t* coef);

    // One sample in, the unshifted 32-bit sum out; coef[0] weights x itself,
    // coef[i] the sample given i calls earlier.
    std::int32_t filter(std::int32_t x) noexcept;

    // What the fast chain needs to filter a whole run in one pass
    // (fast/firrun.h) and leave the filter as filter() would have:
    int taps() const noexcept { return ntaps; }
    const std::int32_t* coefficients() const noexcept { return coef; }
    // the last ntaps - 1 inputs, oldest first (oldestfirst.size() == ntaps - 1);
    void history(std::span<std::int32_t> oldestfirst) const noexcept;
    // the filter as if each of inputs (oldest first, at least ntaps of them)
    // had gone through filter().
    void restart(std::span<const std::int32_t> inputs) noexcept;

private:
    std::vector<std::int32_t> hist;  // the last ntaps inputs, as a ring stored twice over
    int ntaps;
    int pos = 0;  // where the newest input is stored; moves down by one per call
    const std::int32_t* coef;
};

}  // namespace zelvane
