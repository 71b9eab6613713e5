// The looping byte rings behind the PortAudio capture and playback buffers.
//
// A ring holds packed 24-bit little-endian frames, exactly as many bytes as
// the buffer description asked for. The sound driver's callback thread moves
// whole frames in or out at the ring's position; the worker reaches the bytes
// through Lock and Unlock. The two never touch the same bytes at the same
// time by design (the worker works on the half the position is not in), so no
// lock is needed; atomics order the bytes between the two threads.
//
// Threads: the constructor, setnotifications and arm run on the thread
// that owns the buffer while the stream is stopped; capture()/play() on the
// driver's callback thread only; Lock/Unlock and shiftposition on the worker;
// framesmoved on any thread. Only the constructor allocates. Nothing here
// waits.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../../dsp/blockio.h"
#include "../platform.h"

namespace zelvane::audio::portaudio {

// How the driver side holds its samples: packed 24-bit as in the ring;
// 32-bit words whose top three bytes are the 24-bit sample (for devices that
// refuse packed 24-bit); or 32-bit floats, full scale ±1 (JACK, whose own
// 24-bit conversion is not exact: see tofloat/fromfloat in dsp/samples.h).
enum class driverformat { packed24, int32, float32 };

inline constexpr std::uint32_t samplebytes = 3;

// Lock/Unlock over a ring: one region for a range that does not cross the end,
// two for one that does; an offset or length beyond the ring fails.
class ring : public zelvane::lockablebuffer {
public:
    // bytes must be a whole number of frames of framebytes each.
    ring(std::uint32_t bytes, std::uint32_t framebytes);

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(bytes.size()); }
    std::uint32_t framebytes() const noexcept { return frame; }
    std::uint32_t position() const noexcept { return pos.load(std::memory_order_acquire); }
    // Frames the driver has moved through the ring since it was made, plus
    // (playback) every shift asked for.
    std::uint64_t framesmoved() const noexcept { return devicemoved() + static_cast<std::uint64_t>(shifted.load()); }
    // The frames the driver alone has moved, and the shifts asked for.
    std::uint64_t devicemoved() const noexcept { return moved.load(); }
    std::int64_t shifts() const noexcept { return shifted.load(); }

    // Before the stream starts: go on from the position (0 for a new ring); a
    // ring that does not loop stops at its end.
    void arm(bool loop) noexcept
    {
        looping = loop;
        finished = false;
    }

    result Lock(std::uint32_t offset, std::uint32_t count, lockedregions& regions) override;
    result Unlock(const lockedregions& regions) override;

protected:
    std::vector<std::byte> bytes;
    std::uint32_t frame;
    // Written by the callback thread only; read by the others.
    std::atomic<std::uint32_t> pos{0};
    // Bumped by Unlock so that the callback thread sees the worker's bytes.
    std::atomic<std::uint32_t> unlocks{0};
    std::atomic<std::uint64_t> moved{0};
    std::atomic<std::int64_t> shifted{0};
    bool looping = true;
    bool finished = false;
};

class capturering : public ring {
public:
    static constexpr std::size_t maxnotifications = 16;

    using ring::ring;

    // Replaces the notification positions; more than maxnotifications or an
    // offset outside the ring fails and leaves the old ones.
    result setnotifications(std::span<const notifyposition> positions);

    // Callback thread: stores the captured frames (interleaved samples in the
    // driver's format) at the position, advances it with wrap-around and sets
    // every notification event whose offset the position passes, one set per
    // pass. Returns false once a non-looping ring is full.
    bool capture(const void* samples, std::uint32_t frames, driverformat format) noexcept;

private:
    std::array<notifyposition, maxnotifications> notifications{};
    std::size_t notificationcount = 0;
};

class playbackring : public ring {
public:
    // A new ring holds silence.
    using ring::ring;

    // Worker: moves the position by whole frames (forward skips them,
    // backward plays them again) before the callback's next frames.
    void shiftposition(std::int64_t frames) noexcept;

    // Callback thread: fills the driver's buffer from the position, advancing
    // it with wrap-around. A non-looping ring plays silence after its end and
    // then returns false.
    bool play(void* samples, std::uint32_t frames, driverformat format) noexcept;

private:
    std::atomic<std::int64_t> pendingshift{0};
};

}  // namespace zelvane::audio::portaudio
