// A fixed-size single-producer, single-consumer queue: the worker pushes each
// block's results without waiting, the main thread drains them at leisure.
//
// push() is for the one producer thread, pop() for the one consumer thread.
// Neither allocates, locks or waits; a full queue refuses the push (the
// producer counts the loss rather than wait for the consumer).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace zelvane::live {

template <class T, std::size_t capacity>
class blockqueue {
public:
    bool push(const T& value) noexcept
    {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == capacity)
            return false;
        slots[t % capacity] = value;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }

    std::optional<T> pop() noexcept
    {
        const std::size_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire))
            return std::nullopt;
        T value = slots[h % capacity];
        head.store(h + 1, std::memory_order_release);
        return value;
    }

private:
    std::array<T, capacity> slots{};
    std::atomic<std::size_t> head{0};  // next slot to pop; written by the consumer
    std::atomic<std::size_t> tail{0};  // next slot to push; written by the producer
};

}  // namespace zelvane::live
