// The capture view's slot between the worker and a reader: whole blocks, the
// newest one, never a block torn between two offers, and nothing copied while
// nobody watches. The threaded case runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/captureslot.h"

namespace zelvane::audio {
namespace {

constexpr std::size_t halfbytes = 144000;

// Block n: every byte n's low byte, the gate counts and dropouts derived from n.
std::vector<std::byte> blockbytes(std::uint64_t n)
{
    return std::vector<std::byte>(halfbytes, static_cast<std::byte>(n));
}

void offer(captureslot& slot, std::uint64_t n)
{
    const auto bytes = blockbytes(n);
    slot.offer(bytes, {static_cast<std::int32_t>(n), static_cast<std::int32_t>(2 * n)}, 3 * n);
}

// The block taken is block `n` through and through.
bool whole(const capturedblock& block)
{
    const std::uint64_t n = block.number;
    if (block.bytes != halfbytes || block.openframes[0] != static_cast<std::int32_t>(n) ||
        block.openframes[1] != static_cast<std::int32_t>(2 * n) || block.xruns != 3 * n)
        return false;
    for (std::size_t i = 0; i < block.bytes; i += 997)
        if (block.frames[i] != static_cast<std::byte>(n))
            return false;
    return block.frames[block.bytes - 1] == static_cast<std::byte>(n);
}

TEST(captureslot, readerSeesTheNewestBlockAndOnlyWhileWatching)
{
    captureslot slot(halfbytes);
    EXPECT_FALSE(slot.take());
    EXPECT_EQ(slot.latest().number, 0u);

    // Unwatched: counted, not copied.
    offer(slot, 1);
    offer(slot, 2);
    EXPECT_FALSE(slot.take());
    EXPECT_EQ(slot.latest().bytes, 0u);

    // Watched: latest value wins; the blocks keep their numbers from the
    // first offer on.
    slot.watch(true);
    for (std::uint64_t n = 3; n <= 5; ++n)
        offer(slot, n);
    ASSERT_TRUE(slot.take());
    EXPECT_EQ(slot.latest().number, 5u);
    EXPECT_TRUE(whole(slot.latest()));
    EXPECT_FALSE(slot.take());
    EXPECT_EQ(slot.latest().number, 5u);  // kept until something new comes

    // A longer half is cut to the cell; a shorter one fills only its bytes.
    const std::vector<std::byte> shorter(600, std::byte{7});
    slot.offer(shorter, {}, 0);
    ASSERT_TRUE(slot.take());
    EXPECT_EQ(slot.latest().bytes, 600u);

    slot.watch(false);
    offer(slot, 7);
    EXPECT_FALSE(slot.take());
}

TEST(captureslot, concurrentReaderNeverSeesATornOrOlderBlock)
{
    captureslot slot(halfbytes);
    slot.watch(true);
    constexpr std::uint64_t blocks = 400;
    // Made before the producer starts: the worker never allocates either.
    std::vector<std::vector<std::byte>> prepared;
    for (std::uint64_t n = 1; n <= blocks; ++n)
        prepared.push_back(blockbytes(n));
    std::atomic<bool> done{false};

    std::thread producer([&] {
        for (std::uint64_t n = 1; n <= blocks; ++n)
            slot.offer(prepared[n - 1], {static_cast<std::int32_t>(n), static_cast<std::int32_t>(2 * n)}, 3 * n);
        done.store(true, std::memory_order_release);
    });

    std::uint64_t last = 0, seen = 0, torn = 0, backwards = 0;
    for (;;) {
        // Once the producer has finished, the takes below must still bring
        // its last block.
        const bool finished = done.load(std::memory_order_acquire);
        while (slot.take()) {
            ++seen;
            torn += whole(slot.latest()) ? 0 : 1;
            backwards += slot.latest().number <= last ? 1 : 0;
            last = slot.latest().number;
        }
        if (finished)
            break;
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GE(seen, 1u);
    EXPECT_EQ(last, blocks);  // the newest block always arrives
}

}  // namespace
}  // namespace zelvane::audio
