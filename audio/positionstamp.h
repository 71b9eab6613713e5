// Where a device's converter stood at a moment, handed from the driver's
// callback thread to the worker without a lock.
//
// Sound servers move a stream's frames in chunks of 10-40 ms, at moments that
// wander with the load: a count of frames moved jumps by thousands at a time.
// The converter itself moves smoothly, and a callback knows both when it runs
// and how far the converter is from the frames it moves (the latency the
// driver reports), so each callback stamps the converter's position with the
// time. Two stamps brought to one moment at the nominal rate give the two
// devices' positions far more precisely than the frame counts do.
//
// How: two cells, each a sequence lock, written in turn. The writer fills the
// cell the reader is not pointed at and then points the reader at it; a reader
// only reads again when the writer has come round to the same cell twice
// while it read, so it never waits on a writer that was preempted while it
// wrote.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace zelvane::audio {

struct positionstamp {
    std::int64_t ns = 0;  // on the monotonic clock both buffers of a platform share; 0: no stamp yet
    double frames = 0;    // the converter's position then, in the frames the buffer counts
};

// One writer (the callback thread), any number of readers. Neither side
// allocates, locks or waits.
class stampslot {
public:
    void publish(positionstamp s) noexcept
    {
        const std::uint64_t n = published.load(std::memory_order_relaxed) + 1;
        cell& c = cells[n % 2];
        c.version.fetch_add(1, std::memory_order_relaxed);  // odd: being written
        std::atomic_thread_fence(std::memory_order_release);
        c.ns.store(s.ns, std::memory_order_relaxed);
        c.frames.store(s.frames, std::memory_order_relaxed);
        c.version.fetch_add(1, std::memory_order_release);
        published.store(n, std::memory_order_release);
    }

    positionstamp read() const noexcept
    {
        for (;;) {
            const cell& c = cells[published.load(std::memory_order_acquire) % 2];
            const std::uint64_t before = c.version.load(std::memory_order_acquire);
            const positionstamp s{c.ns.load(std::memory_order_relaxed), c.frames.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (before % 2 == 0 && c.version.load(std::memory_order_relaxed) == before)
                return s;
        }
    }

private:
    struct cell {
        std::atomic<std::uint64_t> version{0};
        std::atomic<std::int64_t> ns{0};
        std::atomic<double> frames{0};
    };
    std::array<cell, 2> cells;
    std::atomic<std::uint64_t> published{0};
};

}  // namespace zelvane::audio
