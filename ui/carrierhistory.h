// The carrier meter's readings over the last half minute, block by block, as
// the carrier view plots them: per wall the carrier level, carrier to noise,
// the other wall's carrier, clicks per second and the blend's weight.
//
// Threads: the window thread. Fixed size: nothing is allocated per block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../dsp/procbuf.h"

namespace zelvane::ui {

// 120 blocks of 250 ms: 30 s.
inline constexpr std::size_t historyblocks = 120;
// Below this carrier-to-noise ratio a wall's band holds noise and no carrier
// (an FM carrier in noise reads well above 0 dB from a few dB on).
inline constexpr double nocarrierdb = 3.0;
// A reading at or below this was not made (the standard chain reads none).
inline constexpr double unreaddb = -199.0;

struct historyentry {
    std::uint64_t number = 0;  // the block, as the slot numbers it
    std::array<carrierreading, 2> sides{};
    std::array<double, 2> clickspersecond{};
};

class carrierhistory {
public:
    // One block's readings; seconds: how long the block lasted.
    void add(std::uint64_t number, const std::array<carrierreading, 2>& sides, double seconds) noexcept
    {
        historyentry& e = entries[next];
        e.number = number;
        e.sides = sides;
        for (std::size_t side = 0; side < 2; ++side)
            e.clickspersecond[side] = seconds > 0 ? sides[side].clicks / seconds : 0.0;
        next = (next + 1) % historyblocks;
        held = held < historyblocks ? held + 1 : held;
    }
    void clear() noexcept { held = 0; }

    std::size_t size() const noexcept { return held; }
    // i = 0 is the oldest held, size() - 1 the newest.
    const historyentry& at(std::size_t i) const noexcept
    {
        return entries[(next + historyblocks - held + i) % historyblocks];
    }
    const historyentry* newest() const noexcept { return held > 0 ? &at(held - 1) : nullptr; }

private:
    std::array<historyentry, historyblocks> entries{};
    std::size_t next = 0;
    std::size_t held = 0;
};

// What the view says of a wall's carrier in the CD-4 chain, whose meter
// reads -200 dB where the band holds no power at all.
inline bool nocarrier(const carrierreading& r) noexcept
{
    return r.cnrdb < nocarrierdb;
}

}  // namespace zelvane::ui
