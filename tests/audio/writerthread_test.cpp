// The hand-over between the block processor and the encoder's thread: every
// block arrives once, whole and in order, however the two sides' speeds
// differ; a consumer's failure reaches the pushing thread and stops the
// consumer; a hand-over abandoned by its caller, blocks still queued, ends
// without a hang; a block that does not fit, or comes after the end, is
// refused. Runs under ThreadSanitizer too (label threads).
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/files/writerthread.h"

namespace zelvane {
namespace {

// Block n: n % size + 1 bytes, each of them n.
std::vector<std::byte> block(std::size_t n, std::size_t size)
{
    return std::vector<std::byte>(n % size + 1, static_cast<std::byte>(n));
}

TEST(writerthread, everyBlockArrivesOnceWholeAndInOrderAtEitherSidesPace)
{
    constexpr std::size_t blocks = 300, size = 64;
    for (const bool slowconsumer : {false, true}) {
        SCOPED_TRACE(slowconsumer ? "slow consumer" : "slow producer");
        std::vector<std::vector<std::byte>> got;
        writerthread thread(size, [&](std::span<const std::byte> b) {
            if (slowconsumer) std::this_thread::yield();
            got.emplace_back(b.begin(), b.end());
        }, 3);
        for (std::size_t n = 0; n < blocks; ++n) {
            if (!slowconsumer) std::this_thread::yield();
            thread.push(block(n, size));
        }
        thread.finish();
        ASSERT_EQ(got.size(), blocks);
        for (std::size_t n = 0; n < blocks; ++n) EXPECT_EQ(got[n], block(n, size)) << n;
    }
}

TEST(writerthread, aConsumersFailureReachesThePusherAndStopsTheConsumer)
{
    std::size_t calls = 0;
    writerthread thread(8, [&](std::span<const std::byte>) {
        if (++calls == 3) throw std::runtime_error("the disk is full");
    }, 2);
    std::string pushfailure;
    try {
        for (std::size_t n = 0; n < 100; ++n) thread.push(block(n, 8));
    } catch (const std::runtime_error& e) {
        pushfailure = e.what();
    }
    EXPECT_EQ(pushfailure, "the disk is full");
    EXPECT_THROW(thread.finish(), std::runtime_error);
    EXPECT_EQ(calls, 3u);
}

TEST(writerthread, aHandOverAbandonedByItsCallerEndsWithBlocksStillQueued)
{
    std::size_t calls = 0;
    {
        writerthread thread(8, [&](std::span<const std::byte>) { ++calls; }, 4);
        for (std::size_t n = 0; n < 4; ++n) thread.push(block(n, 8));
        // Destroyed here without finish(), as when the reader throws.
    }
    EXPECT_LE(calls, 4u);
}

TEST(writerthread, aBlockLargerThanASlotOrAPushAfterFinishIsRefused)
{
    std::vector<std::vector<std::byte>> got;
    writerthread thread(8, [&](std::span<const std::byte> b) { got.emplace_back(b.begin(), b.end()); }, 2);
    EXPECT_THROW(thread.push(std::vector<std::byte>(9)), std::invalid_argument);
    thread.push(block(7, 8));
    thread.finish();
    EXPECT_THROW(thread.push(block(0, 8)), std::logic_error);
    ASSERT_EQ(got.size(), 1u);  // only the block that fitted, before the end
    EXPECT_EQ(got[0], block(7, 8));
}

}  // namespace
}  // namespace zelvane
