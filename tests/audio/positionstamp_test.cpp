// Where a converter stands: the filter that finds it from callbacks that run
// late or see chunks, and the slot that hands it from a driver's callback to
// the worker (a reader never sees the time of one stamp with the position of
// another, and the stamps it sees only go forward; under ThreadSanitizer
// too).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

// Callbacks every 25 ms on a converter that runs `ppm` off the nominal
// 96000 Hz; the position a callback sees is the converter's less `behind`.
struct callbacks {
    double ppm = 0;
    std::int64_t ns(int k) const { return 1'000'000'000 + std::int64_t{25'000'000} * k; }
    double converter(int k) const { return 1000 + 2400.0 * (1 + ppm * 1e-6) * k; }
};

TEST(StampFilter, LateCallbacksAndChunksNeverPullTheConverterBack)
{
    // Every third callback late by up to a chunk, at a few drifts. Once the
    // window has filled, each stamp stands a fixed distance from the
    // converter: none for a clock on time or fast; for a slow one the
    // window's oldest offset wins, the drift over a window ahead. So the
    // drift between any two stamps is the converter's own.
    for (const double ppm : {0.0, 2000.0, -2000.0}) {
        SCOPED_TRACE(ppm);
        const callbacks c{ppm};
        const double ahead = ppm < 0 ? -ppm * 1e-6 * 2400 * (stampfilter::window - 1) : 0;
        // Carrying forward at the nominal rate misses the drift over the
        // two callbacks since the last one on time.
        const double slack = std::abs(ppm) * 1e-6 * 2400 * 2 + 1e-6;
        stampfilter filter(96000);
        for (int k = 0; k < 400; ++k) {
            const double behind = k % 3 == 1 ? 2400.0 * (k % 7) / 7 : 0;
            const positionstamp s = filter.add(c.ns(k), c.converter(k) - behind);
            EXPECT_EQ(s.ns, c.ns(k));
            if (k >= static_cast<int>(stampfilter::window)) {
                EXPECT_NEAR(s.frames - c.converter(k), ahead, slack) << k;
            }
        }
    }
}

TEST(StampFilter, APositionAheadIsForgottenAfterTheWindow)
{
    const callbacks c;
    stampfilter filter(96000);
    for (int k = 0; k < 100; ++k)
        filter.add(c.ns(k), c.converter(k) + (k == 10 ? 16000.0 : 0));
    EXPECT_DOUBLE_EQ(filter.add(c.ns(100), c.converter(100)).frames, c.converter(100));

    // A new stream starts from nothing.
    filter.restart(96000);
    EXPECT_DOUBLE_EQ(filter.add(c.ns(0), 5).frames, 5);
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
