#include <gtest/gtest.h>

#include <thread>

#include "audio/events.h"

namespace zelvane::audio {
namespace {

struct halfpair {
    eventgroup group;
    autoresetevent first{group}, second{group};
    autoresetevent* const both[2] = {&first, &second};
};

TEST(events, waitanyservesthelowestpendingindexfirstandresetsit)
{
    halfpair events;
    events.second.set();
    events.first.set();
    EXPECT_EQ(waitany(events.both), 0);
    EXPECT_EQ(waitany(events.both), 1);
    EXPECT_FALSE(events.first.trywait());
    EXPECT_FALSE(events.second.trywait());

    events.second.set();
    EXPECT_EQ(waitany(events.both), 1);
}

TEST(events, repeatedsetsbeforeawaitareservedonce)
{
    autoresetevent event;
    event.set();
    event.set();
    EXPECT_TRUE(event.trywait());
    EXPECT_FALSE(event.trywait());
    event.set();
    event.wait();  // returns at once: the signal was pending
    EXPECT_FALSE(event.trywait());
}

// Every signal sent while the waiter sleeps, or is just about to, wakes it:
// a lost wake-up would hang here (and the test command's time limit ends it).
TEST(events, signalsfromanotherthreadarenevermissed)
{
    constexpr int rounds = 20000;
    halfpair events;
    autoresetevent served;
    int received[2] = {0, 0};
    std::thread waiter([&] {
        for (int i = 0; i < rounds; ++i) {
            const int index = waitany(events.both);
            ASSERT_TRUE(index == 0 || index == 1);
            ++received[index];
            served.set();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        (i % 2 == 0 ? events.first : events.second).set();
        served.wait();
    }
    waiter.join();
    EXPECT_EQ(received[0], rounds / 2);
    EXPECT_EQ(received[1], rounds / 2);
}

// A signal that comes while the waiter is busy is kept for its next wait.
TEST(events, asignalwhilethewaiterisbusystayspending)
{
    halfpair events;
    autoresetevent busy, goon;
    int order[3] = {-1, -1, -1};
    std::thread waiter([&] {
        order[0] = waitany(events.both);
        busy.set();
        goon.wait();
        order[1] = waitany(events.both);
        order[2] = waitany(events.both);
    });
    events.first.set();
    busy.wait();
    events.second.set();
    events.first.set();
    goon.set();
    waiter.join();
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
}

}  // namespace
}  // namespace zelvane::audio
