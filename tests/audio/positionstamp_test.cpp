// The position stamp handed from a driver's callback to the worker: a reader
// never sees the time of one stamp with the position of another, and the
// stamps it sees only go forward. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "audio/positionstamp.h"

namespace zelvane::audio {
namespace {

TEST(PositionStamp, EmptyUntilTheFirstStampThenTheNewest)
{
    stampslot slot;
    EXPECT_EQ(slot.read().ns, 0);
    slot.publish({.ns = 5, .frames = 10});
    slot.publish({.ns = 7, .frames = 14});
    EXPECT_EQ(slot.read().ns, 7);
    EXPECT_EQ(slot.read().frames, 14);
}

TEST(PositionStamp, AReaderNeverSeesATornStamp)
{
    stampslot slot;
    std::atomic<bool> done{false};
    // Stamp k: time k, position 3k + 1, so that any mix of two shows.
    std::thread writer([&] {
        for (std::int64_t k = 1; k <= 200000; ++k)
            slot.publish({.ns = k, .frames = 3.0 * static_cast<double>(k) + 1});
        done = true;
    });
    std::int64_t last = 0;
    bool torn = false, backwards = false;
    while (!done.load()) {
        const positionstamp s = slot.read();
        if (s.ns == 0)
            continue;
        torn = torn || s.frames != 3.0 * static_cast<double>(s.ns) + 1;
        backwards = backwards || s.ns < last;
        last = s.ns;
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(slot.read().ns, 200000);
}

}  // namespace
}  // namespace zelvane::audio
