// A fixed-size single-producer, single-consumer ring: the worker thread puts
// each block's results in, the window (or the command-line tool's main thread)
// takes them out in the same order.
//
// push() is for the one producer thread and pop() for the one consumer
// thread. Neither allocates, locks or waits: a full ring refuses the new item
// (push returns false) instead of making the producer wait for the consumer.
// The storage lives inside the object, so the object must not move while in
// use.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace zelvane::audio {

template <class T, std::size_t capacity>
class resultring {
    static_assert(capacity >= 2 && (capacity & (capacity - 1)) == 0, "capacity must be a power of two");

public:
    // Producer thread only.
    bool push(const T& item) noexcept
    {
        const std::size_t tail = written.load(std::memory_order_relaxed);
        if (tail - read.load(std::memory_order_acquire) == capacity)
            return false;
        cells[tail & (capacity - 1)] = item;
        written.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    bool pop(T& item) noexcept
    {
        const std::size_t head = read.load(std::memory_order_relaxed);
        if (head == written.load(std::memory_order_acquire))
            return false;
        item = cells[head & (capacity - 1)];
        read.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, capacity> cells{};
    // Both counters only grow; their difference is the fill. They sit on
    // separate cache lines so the two threads do not share one.
    alignas(64) std::atomic<std::size_t> written{0};
    alignas(64) std::atomic<std::size_t> read{0};
};

}  // namespace zelvane::audio
