// The decoder settings on their way from the window thread to the worker:
// the window publishes a whole new set whenever a control changes, the worker
// reads the newest set once per block. Neither side waits for the other,
// takes a lock or allocates, and the worker never sees half of one set and
// half of the next.
//
// How: a triple buffer over the trivially copyable chainsettings. The writer
// fills its own cell and swaps it with the shared middle cell in one atomic
// exchange that also marks the middle as fresh; the reader swaps its cell
// with the middle only when the mark says something new arrived, and keeps
// reading its own cell otherwise. Every cell is written by one side at a
// time, so ThreadSanitizer sees only the atomic index change hands.
//
// Threads: publish() for one writer, newest() for one reader.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "../dsp/chainsettings.h"

namespace zelvane::ui {

template <class value>
class latestvalue {
    static_assert(std::is_trivially_copyable_v<value>, "the cells are copied while the other side reads its own");

public:
    explicit latestvalue(const value& initial = {}) { cells.fill(initial); }
    latestvalue(const latestvalue&) = delete;
    latestvalue& operator=(const latestvalue&) = delete;

    // Writer: the set the reader gets from its next read on.
    void publish(const value& v) noexcept
    {
        cells[back] = v;
        // Release hands the cell over; acquire takes back whichever cell the
        // reader last left in the middle, which it no longer reads.
        back = middle.exchange(static_cast<std::uint8_t>(back | fresh), std::memory_order_acq_rel) & indexmask;
    }

    // Reader: the newest set published (the initial one before any).
    const value& newest() noexcept
    {
        if ((middle.load(std::memory_order_relaxed) & fresh) != 0)
            front = middle.exchange(front, std::memory_order_acq_rel) & indexmask;
        return cells[front];
    }

private:
    static constexpr std::uint8_t indexmask = 3;
    static constexpr std::uint8_t fresh = 4;

    std::array<value, 3> cells{};
    alignas(64) std::atomic<std::uint8_t> middle{1};
    alignas(64) std::uint8_t back = 0;   // writer only
    alignas(64) std::uint8_t front = 2;  // reader only
};

using settingsslot = latestvalue<chainsettings>;

}  // namespace zelvane::ui
