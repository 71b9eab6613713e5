// The bookkeeping of a fixed-capacity queue between one producer thread and
// one consumer thread, apart from the storage: the owner keeps `capacity`
// cells (items, slots, halves) in an array of its own, and this index tells
// each side which cells it may touch.
//
// The producer asks for room (preparetowrite), fills the cells it was given
// and then publishes them (finishedwrite); the consumer asks for what is
// there (preparetoread), uses it and then hands the cells back
// (finishedread). A request is answered with at most two regions of
// consecutive cells, the second starting at cell 0 when the first reaches the
// end of the array, so a side can copy a run with one or two memcpy calls.
//
// Two counters that only grow hold the state: how many cells were ever
// written and how many ever read. Their difference is the fill, so a full
// queue and an empty one are told apart without keeping a cell unused. Each is
// stored by its own side only, with release, and loaded by the other with
// acquire: cells published by finishedwrite are seen whole by the consumer,
// and cells handed back by finishedread are not overwritten while the
// consumer still reads them. At 64 bits neither counter wraps in any real run
// (a billion cells a second would take five centuries).
//
// Nothing here allocates, locks or waits, so either side may be a real-time
// thread. Waiting, where a user wants it (an empty queue for a writer thread,
// a full one for an offline producer), is the user's: it sleeps on an event
// of its own and looks here again when woken.
//
// Threads: the producer calls writable, preparetowrite and finishedwrite; the
// consumer readable, preparetoread and finishedread; capacity from anywhere.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelvane::audio {

class fifoindex {
public:
    // Consecutive cells [start, start + count) of the owner's array.
    struct region {
        std::size_t start = 0;
        std::size_t count = 0;
    };
    // The cells granted, in queue order: first, then second (which is empty
    // unless the run wraps around the end of the array).
    struct regions {
        region first, second;
        std::size_t total() const noexcept { return first.count + second.count; }
    };

    // capacity >= 1 cells.
    explicit fifoindex(std::size_t capacity) noexcept : cells(std::max<std::size_t>(capacity, 1)) {}
    fifoindex(const fifoindex&) = delete;
    fifoindex& operator=(const fifoindex&) = delete;

    std::size_t capacity() const noexcept { return cells; }

    // Producer: the cells free for writing now (a lower bound: the consumer may
    // free more at any moment).
    std::size_t writable() const noexcept
    {
        return cells - static_cast<std::size_t>(written.load(std::memory_order_relaxed) -
                                                read.load(std::memory_order_acquire));
    }

    // Producer: up to `wanted` free cells; fewer (none when full) if the
    // consumer has not handed them back yet.
    regions preparetowrite(std::size_t wanted) const noexcept
    {
        return regionsfrom(written.load(std::memory_order_relaxed), std::min(wanted, writable()));
    }

    // Producer: publishes the first `count` cells granted by the last
    // preparetowrite (at most its total), in order.
    void finishedwrite(std::size_t count) noexcept
    {
        written.store(written.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // Consumer: the cells published and not yet handed back (a lower bound:
    // the producer may publish more at any moment).
    std::size_t readable() const noexcept
    {
        return static_cast<std::size_t>(written.load(std::memory_order_acquire) -
                                        read.load(std::memory_order_relaxed));
    }

    // Consumer: up to `wanted` of the oldest published cells; fewer (none when
    // empty) if the producer has not published them yet.
    regions preparetoread(std::size_t wanted) const noexcept
    {
        return regionsfrom(read.load(std::memory_order_relaxed), std::min(wanted, readable()));
    }

    // Consumer: hands back the first `count` cells granted by the last
    // preparetoread (at most its total), for the producer to reuse.
    void finishedread(std::size_t count) noexcept
    {
        read.store(read.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

private:
    // `count` cells from the one numbered `from` since the start, split where
    // they pass the end of the array.
    regions regionsfrom(std::uint64_t from, std::size_t count) const noexcept
    {
        const auto start = static_cast<std::size_t>(from % cells);
        const std::size_t first = std::min(count, cells - start);
        return {{start, first}, {0, count - first}};
    }

    const std::size_t cells;
    // Each counter is stored by one side only; they sit on separate cache lines
    // so the two threads do not write to one line.
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
};

}  // namespace zelvane::audio
