// A fixed-size single-producer, single-consumer ring: the worker thread puts
// each block's results in, the window (or the command-line tool's main thread)
// takes them out in the same order.
//
// push() is for the one producer thread and pop() for the one consumer
// thread. Neither allocates, locks or waits: a full ring refuses the new item
// (push returns false) instead of making the producer wait for the consumer.
// The storage lives inside the object, so the object must not move while in
// use. Which cell each side may use is the bookkeeping of
// queue/fifoindex.h, one item a cell.
#pragma once

#include <array>
#include <cstddef>

#include "queue/fifoindex.h"

namespace zelvane::audio {

template <class T, std::size_t capacity>
class resultring {
    static_assert(capacity >= 1, "a ring holds at least one item");

public:
    // Producer thread only.
    bool push(const T& item) noexcept
    {
        const fifoindex::regions room = index.preparetowrite(1);
        if (room.total() == 0)
            return false;
        cells[room.first.start] = item;
        index.finishedwrite(1);
        return true;
    }

    // Consumer thread only.
    bool pop(T& item) noexcept
    {
        const fifoindex::regions next = index.preparetoread(1);
        if (next.total() == 0)
            return false;
        item = cells[next.first.start];
        index.finishedread(1);
        return true;
    }

private:
    std::array<T, capacity> cells{};
    fifoindex index{capacity};
};

}  // namespace zelvane::audio
