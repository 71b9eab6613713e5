// What the block processor needs from the world around it, kept abstract so
// that the stream engine, the offline decoder and the tests can each supply
// their own: two lockable buffers, the four slider positions and a sink for
// the meter levels and the carrier flag.
//
// All three are called from the worker thread. None of them may allocate,
// take a lock shared with the window thread or wait for the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane {

// Result codes follow the sound platform's convention: zero is success.
using result = std::int32_t;
inline constexpr result resultok = 0;

// The region(s) a Lock hands out. A looping buffer locked across its end
// gives a second region; the block processor never asks for one.
struct lockedregions {
    std::span<std::byte> first;
    std::span<std::byte> second;
};

// A looping sound buffer whose bytes can be locked for direct access.
class lockablebuffer {
public:
    virtual result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) = 0;
    virtual result Unlock(const lockedregions& regions) = 0;

protected:
    ~lockablebuffer() = default;
};

// The four slider positions, each read once per block in this order.
class blockcontrols {
public:
    virtual std::int32_t lev30k() const = 0;   // carrier threshold T, 0..100
    virtual std::int32_t levgain() const = 0;  // pre-gain shift g, 0..8
    virtual std::int32_t levsepL() const = 0;  // left sum weight pL, 0..100
    virtual std::int32_t levsepR() const = 0;  // right sum weight pR, 0..100
    // The optional sum-path alignment, read after the four positions. Every
    // controls class says whether it offers it; false keeps the standard chain.
    virtual bool alignsum() const = 0;

protected:
    ~blockcontrols() = default;
};

// Receives each block's results: first the levels, then the carrier flag.
class blocksink {
public:
    // levCH1..levCH4: front-left, back-left, front-right, back-right.
    // Unclamped: up to 624, and below 0 only when outputs of exactly -2^31
    // (whose two's-complement magnitude is negative) dominate a block.
    virtual void showlevels(const std::array<std::int32_t, 4>& levels) = 0;
    virtual void ShowCarrier(bool on) = 0;

protected:
    ~blocksink() = default;
};

}  // namespace zelvane
