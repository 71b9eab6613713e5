// The queue index behind the result ring, the capture recorder and the
// encoder's thread: the regions it grants on an empty, a full and a wrapped
// queue, against a plain model over many laps of the array; the result ring
// on it; and one producer and one consumer on two threads, each taking runs of
// changing length, which sees every value once and in order (this file runs
// under ThreadSanitizer too, label threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/queue/fifoindex.h"
#include "audio/resultring.h"

namespace zelvane::audio {
namespace {

// One call on the index and what it must answer.
struct step {
    enum side { write, read } on;
    std::size_t wanted;    // asked of preparetowrite / preparetoread
    fifoindex::region first, second;
    std::size_t finished;  // then given to finishedwrite / finishedread
};

struct scriptcase {
    std::string name;
    std::size_t capacity;
    std::vector<step> steps;
};

void PrintTo(const scriptcase& c, std::ostream* out) { *out << c.name; }

class fifoindexscript : public testing::TestWithParam<scriptcase> {};

TEST_P(fifoindexscript, grantsexactlytheregionsthequeueallows)
{
    const scriptcase& c = GetParam();
    fifoindex index(c.capacity);
    ASSERT_EQ(index.capacity(), c.capacity);
    std::size_t fill = 0;
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
        const step& s = c.steps[n];
        SCOPED_TRACE("step " + std::to_string(n));
        const fifoindex::regions got = s.on == step::write ? index.preparetowrite(s.wanted) : index.preparetoread(s.wanted);
        // Where an empty region starts is no part of the answer.
        if (s.first.count > 0) {
            EXPECT_EQ(got.first.start, s.first.start);
        }
        EXPECT_EQ(got.first.count, s.first.count);
        if (s.second.count > 0) {
            EXPECT_EQ(got.second.start, s.second.start);
        }
        EXPECT_EQ(got.second.count, s.second.count);
        EXPECT_EQ(got.total(), s.first.count + s.second.count);
        if (s.on == step::write) {
            index.finishedwrite(s.finished);
            fill += s.finished;
        } else {
            index.finishedread(s.finished);
            fill -= s.finished;
        }
        EXPECT_EQ(index.readable(), fill);
        EXPECT_EQ(index.writable(), c.capacity - fill);
    }
}

using enum step::side;

INSTANTIATE_TEST_SUITE_P(
    cases, fifoindexscript,
    testing::Values(
        scriptcase{"emptygrantsnothingtoread", 4, {{read, 1, {0, 0}, {0, 0}, 0}, {read, 4, {0, 0}, {0, 0}, 0}}},
        scriptcase{"nothinggrantedfornothingwanted", 4, {{write, 0, {0, 0}, {0, 0}, 0}}},
        scriptcase{"fillsthewholearraywithnocellkeptfree",
                   4,
                   {{write, 4, {0, 4}, {0, 0}, 4}, {write, 1, {0, 0}, {0, 0}, 0}, {read, 9, {0, 4}, {0, 0}, 0}}},
        scriptcase{"grantsnomorethanisfreeorpublished",
                   5,
                   {{write, 7, {0, 5}, {0, 0}, 3}, {read, 7, {0, 3}, {0, 0}, 1}, {write, 7, {3, 2}, {0, 1}, 0}}},
        scriptcase{"unpublishedcellsareneitherreadnorlost",
                   4,
                   {{write, 4, {0, 4}, {0, 0}, 2}, {read, 4, {0, 2}, {0, 0}, 0}, {write, 4, {2, 2}, {0, 0}, 2},
                    {read, 4, {0, 4}, {0, 0}, 4}}},
        scriptcase{"cellshandedbackarereusedpasttheend",
                   4,
                   {{write, 3, {0, 3}, {0, 0}, 3}, {read, 2, {0, 2}, {0, 0}, 2}, {write, 3, {3, 1}, {0, 2}, 3},
                    {write, 1, {0, 0}, {0, 0}, 0}, {read, 4, {2, 2}, {0, 2}, 4}, {read, 1, {0, 0}, {0, 0}, 0}}},
        scriptcase{"arunendingattheendtakesnosecondregion",
                   4,
                   {{write, 2, {0, 2}, {0, 0}, 2}, {read, 2, {0, 2}, {0, 0}, 2}, {write, 2, {2, 2}, {0, 0}, 2},
                    {read, 2, {2, 2}, {0, 0}, 2}, {write, 2, {0, 2}, {0, 0}, 0}}},
        scriptcase{"onecellalternatesfullandempty",
                   1,
                   {{write, 2, {0, 1}, {0, 0}, 1}, {write, 1, {0, 0}, {0, 0}, 0}, {read, 2, {0, 1}, {0, 0}, 1},
                    {read, 1, {0, 0}, {0, 0}, 0}, {write, 1, {0, 1}, {0, 0}, 1}}}),
    [](const testing::TestParamInfo<scriptcase>& info) { return info.param.name; });

// Many laps of arrays of several sizes, runs of every length, each checked
// against a model that counts cells: the positions follow the counters round
// the array however the two sides' runs fall.
TEST(fifoindex, followsamodelovermanylapsofthearray)
{
    for (const std::size_t capacity : {1u, 2u, 3u, 7u, 16u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        fifoindex index(capacity);
        std::uint64_t written = 0, read = 0;
        std::uint32_t choice = 12345;  // a fixed sequence of run lengths
        const auto next = [&] {
            choice = choice * 1103515245u + 12345u;
            return static_cast<std::size_t>(choice >> 16) % (capacity + 2);
        };
        for (int turn = 0; turn < 2000; ++turn) {
            const bool writing = turn % 2 == 0;
            const std::size_t wanted = next();
            const std::uint64_t from = writing ? written : read;
            const std::size_t allowed = writing ? capacity - (written - read) : written - read;
            const std::size_t count = std::min(wanted, allowed);
            const fifoindex::regions got = writing ? index.preparetowrite(wanted) : index.preparetoread(wanted);
            ASSERT_EQ(got.total(), count) << "turn " << turn;
            // Cell by cell, the two regions must name the cells numbered
            // from, from + 1, ... modulo the capacity.
            std::vector<std::size_t> cells;
            for (const fifoindex::region& r : {got.first, got.second})
                for (std::size_t i = 0; i < r.count; ++i) cells.push_back(r.start + i);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(cells[i], (from + i) % capacity) << "turn " << turn << ", cell " << i;
            ASSERT_TRUE(got.second.count == 0 || got.first.start + got.first.count == capacity) << "turn " << turn;
            const std::size_t done = count == 0 ? 0 : next() % (count + 1);
            if (writing) {
                index.finishedwrite(done);
                written += done;
            } else {
                index.finishedread(done);
                read += done;
            }
        }
        EXPECT_GT(read, 20 * capacity);  // the script went round many times
    }
}

TEST(resultring, refuseswhenfullandhandsitemsoutinorderroundthering)
{
    resultring<int, 3> ring;
    int item = -1;
    EXPECT_FALSE(ring.pop(item));
    int next = 0, expected = 0;
    for (int lap = 0; lap < 5; ++lap) {
        while (ring.push(next)) ++next;
        EXPECT_EQ(next - expected, 3) << "lap " << lap;
        for (int taken = 0; taken < 2; ++taken) {
            ASSERT_TRUE(ring.pop(item));
            EXPECT_EQ(item, expected++);
        }
    }
    while (ring.pop(item)) EXPECT_EQ(item, expected++);
    EXPECT_EQ(expected, next);
}

// Each side takes runs of its own changing length through both regions; the
// consumer must see 0, 1, 2, ... with nothing missing, repeated or torn. A
// side that finds nothing to do yields, so the test needs no timing.
TEST(fifoindex, oneproducerandoneconsumeronthreadspasseveryvalueonceinorder)
{
    constexpr std::size_t capacity = 7;
    constexpr std::uint64_t values = 100000;
    fifoindex index(capacity);
    std::uint64_t cells[capacity] = {};

    std::thread producer([&] {
        std::uint64_t sent = 0;
        std::size_t run = 1;
        while (sent < values) {
            const fifoindex::regions room = index.preparetowrite(run);
            if (room.total() == 0) std::this_thread::yield();
            std::size_t filled = 0;
            for (const fifoindex::region& r : {room.first, room.second})
                for (std::size_t i = 0; i < r.count && sent < values; ++i, ++filled) cells[r.start + i] = sent++;
            index.finishedwrite(filled);
            run = run % (capacity + 1) + 1;
        }
    });

    std::uint64_t expected = 0, wrong = 0, firstwrong = 0;
    std::size_t run = 3;
    while (expected < values) {
        const fifoindex::regions there = index.preparetoread(run);
        if (there.total() == 0) std::this_thread::yield();
        for (const fifoindex::region& r : {there.first, there.second})
            for (std::size_t i = 0; i < r.count; ++i, ++expected)
                if (cells[r.start + i] != expected && wrong++ == 0) firstwrong = expected;
        index.finishedread(there.total());
        run = run % (capacity + 2) + 1;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u) << "the first wrong value was where " << firstwrong << " belonged";
    EXPECT_EQ(expected, values);
    EXPECT_EQ(index.readable(), 0u);
}

}  // namespace
}  // namespace zelvane::audio
