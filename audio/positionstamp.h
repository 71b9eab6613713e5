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
// How: two cells, each a sequence lock whose version names the stamp it
// holds, written in turn. The writer fills the cell the reader is not pointed
// at and then points the reader at it; a reader only reads again when the
// writer has come round to the same cell while it read, so it never waits on
// a writer that was preempted while it wrote.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane::audio {

struct positionstamp {
    std::int64_t ns = 0;  // on the monotonic clock both buffers of a platform share; 0: no stamp yet
    double frames = 0;    // the converter's position then, in the frames the buffer counts
};

// Where a converter stands, from the positions its callbacks see, each a
// lower bound: a callback that runs late puts the converter behind where it
// is, and so do sound servers that move a stream in chunks (their drivers
// report the latency of a chunk's first frame for all of it at one callback
// and of its last at another). So each position is taken as an offset from
// the nominal pace since the first, and the stamp is the furthest of the
// last `window` offsets, carried to the newest moment. The window is a second
// or so of callbacks, so that one which runs ahead (a burst catching up after
// a stall) is soon forgotten; a drift moves every offset alike, which changes
// nothing of the drift measured.
//
// For the callback thread: allocates nothing.
class stampfilter {
public:
    static constexpr std::size_t window = 63;

    explicit stampfilter(double rate = 0) noexcept : rate(rate) {}

    // A new stream at `rate` frames a second: everything seen goes.
    void restart(double framerate) noexcept
    {
        rate = framerate;
        seen = 0;
    }

    // The position seen at `ns`; returns the stamp to publish.
    positionstamp add(std::int64_t ns, double frames) noexcept
    {
        if (seen == 0)
            origin = ns;
        const double pace = static_cast<double>(ns - origin) * 1e-9 * rate;
        offsets[seen % window] = frames - pace;
        ++seen;
        const auto recent = std::span(offsets).first(std::min(seen, window));
        return {.ns = ns, .frames = *std::ranges::max_element(recent) + pace};
    }

private:
    double rate;
    std::array<double, window> offsets{};
    std::size_t seen = 0;
    std::int64_t origin = 0;
};

// One writer (the callback thread), any number of readers. Neither side
// allocates, locks or waits.
class stampslot {
public:
    // Sequentially consistent throughout: no load or store of a cell can
    // pass its version's, and the cost is nothing beside a callback's.
    void publish(positionstamp s) noexcept
    {
        const std::uint64_t n = published.load() + 1;
        cell& c = cells[n % 2];
        c.version = 2 * n - 1;  // odd: being written
        c.ns = s.ns;
        c.frames = s.frames;
        c.version = 2 * n;
        published = n;
    }

    positionstamp read() const noexcept
    {
        for (;;) {
            // Only stamp n from its cell: a cell already rewritten for n + 2
            // would be newer than what the next read may find published.
            const std::uint64_t n = published.load();
            const cell& c = cells[n % 2];
            const std::uint64_t before = c.version.load();
            const positionstamp s{c.ns.load(), c.frames.load()};
            if (before == 2 * n && c.version.load() == before)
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
