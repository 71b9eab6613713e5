// The stream engine on simulated hardware, as the engine tests set it up:
// the platform, the device tables, a fake window and the engine, with helpers that keep the test thread off the halves the
// worker uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/sim/simplatform.h"
#include "fakewindow.h"

namespace zelvane::audio::testing {

using sim::call;

constexpr std::uint32_t halfframes = 24000;

struct enginefixture : ::testing::Test {
    sim::simplatform sound;
    devicetables devices;
    fakewindow window;
    streamengine engine{sound, devices, window};

    enginefixture() { window.running = &engine.running; }

    // A Stop that comes before the new worker's first wait ends it without a
    // block; the tests that count blocks wait for it to get there.
    static void untilwaiting(const streamengine& e)
    {
        while (!e.workerwaiting())
            std::this_thread::yield();
    }

    // Moves the hardware by one half and waits until the worker has handed
    // over the block it completes, so the test never touches a half the
    // worker is using.
    void advancehalf(int blocksafter)
    {
        sound.advance(halfframes);
        window.waitforblocks(blocksafter);
    }

    std::vector<std::uint32_t> capturelockoffsets() const
    {
        std::vector<std::uint32_t> offsets;
        for (const sim::lockrecord& r : sound.locks())
            if (r.which == call::capturelock)
                offsets.push_back(r.offset);
        return offsets;
    }

    // Moves the hardware by whole halves, waiting after each until the worker
    // has dealt with the block it completes (for runs whose blocks are
    // skipped, which the window never sees).
    void advanceblocks(std::uint64_t count)
    {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t before = engine.blocks();
            sound.advance(halfframes);
            while (engine.blocks() == before)
                std::this_thread::yield();
        }
    }

    void expectstopped()
    {
        EXPECT_FALSE(engine.running);
        EXPECT_TRUE(engine.idle());
        EXPECT_EQ(sound.liveobjects(), 0);
        EXPECT_FALSE(sound.releasedwhilelocked());
        ASSERT_FALSE(window.states.empty());
        EXPECT_FALSE(window.states.back());
    }
};


inline std::vector<std::byte> readbytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << "cannot read " << path;
    std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    return bytes;
}

// The sample frames of a canonical PCM WAV file (the data chunk).
inline std::vector<std::byte> wavframes(const std::string& path)
{
    std::vector<std::byte> file = readbytes(path);
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, &file[at + 4], 4);
        if (std::memcmp(&file[at], "data", 4) == 0)
            return {file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), at + 8 + size))};
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << path;
    return {};
}


}  // namespace zelvane::audio::testing
