// A window for the engine tests: fixed slider positions (or a whole set of
// chain settings), counts of what the worker hands over, and a gate that can
// hold the worker inside a block.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "audio/engine.h"

namespace zelvane::audio::testing {

class fakewindow final : public enginewindow {
public:
    enum class holdmode {
        none,
        untilreleased,  // the next block waits in its first slider read for release()
        untilstopped,   // the next block waits there until `running` is cleared
    };

    std::int32_t threshold = 0, gain = 0, sepleft = 0, sepright = 0;
    bool aligned = false;  // false: the standard chain, as the positions alone give it
    // Set: the settings every block runs with, in place of the positions'.
    std::optional<chainsettings> given;
    const std::atomic<bool>* running = nullptr;  // for holdmode::untilstopped

    chainsettings settings() const override
    {
        const chainsettings frompositions = enginewindow::settings();  // the hold is in its first read
        return given ? *given : frompositions;
    }

    std::int32_t lev30k() const override
    {
        if (hold.exchange(holdmode::none) != holdmode::none)
            waitinside();
        return threshold;
    }
    std::int32_t levgain() const override { return gain; }
    std::int32_t levsepL() const override { return sepleft; }
    std::int32_t levsepR() const override { return sepright; }
    bool alignsum() const override { return aligned; }

    void showlevels(const std::array<std::int32_t, 4>&) override
    {
        ++blocks;
        blocks.notify_all();
    }
    void ShowCarrier(bool on) override
    {
        lastcarrier = on;
        ++carriercalls;
    }

    void showstreamstate(bool streaming) override { states.push_back(streaming); }
    windowhandle nativehandle() const override { return handle; }
    windowhandle const handle = reinterpret_cast<windowhandle>(std::uintptr_t{0x5e1f});

    // Test-thread side.
    void holdnextblock(holdmode mode)
    {
        inside = false;
        released = false;
        heldmode = mode;
        hold = mode;
    }
    void waituntilinside() const
    {
        inside.wait(false);
    }
    void release()
    {
        released = true;
        released.notify_all();
    }
    void waitforblocks(int n) const
    {
        for (int seen = blocks.load(); seen < n; seen = blocks.load())
            blocks.wait(seen);
    }

    std::atomic<int> blocks{0};
    std::atomic<int> carriercalls{0};
    std::atomic<bool> lastcarrier{true};
    std::vector<bool> states;  // every streaming state the engine showed, in order

private:
    void waitinside() const
    {
        inside = true;
        inside.notify_all();
        if (heldmode == holdmode::untilstopped) {
            // Stop clears the flag before it waits for the worker: the block is
            // then still running while Stop is under way.
            while (running->load())
                std::this_thread::yield();
        } else {
            released.wait(false);
        }
    }

    mutable std::atomic<holdmode> hold{holdmode::none};
    holdmode heldmode = holdmode::none;
    mutable std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
};

}  // namespace zelvane::audio::testing
