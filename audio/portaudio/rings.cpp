#include "rings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "../../dsp/samples.h"

namespace zelvane::audio::portaudio {

// The ring holds little-endian samples and the driver's packed 24-bit samples
// are native-endian, so a plain copy is only right on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "packed 24-bit copies assume a little-endian machine");

namespace {

// Driver samples -> packed 24-bit ring bytes.
void copyin(std::byte* ringbytes, std::uint32_t count, const void* samples, std::size_t first,
            driverformat format) noexcept
{
    const std::uint32_t n = count / samplebytes;
    switch (format) {
    case driverformat::packed24:
        std::memcpy(ringbytes, static_cast<const std::byte*>(samples) + first * samplebytes, count);
        return;
    case driverformat::int32: {
        // The 24-bit sample is the top three bytes of the 32-bit word.
        const auto* words = static_cast<const std::int32_t*>(samples) + first;
        for (std::uint32_t i = 0; i < n; ++i)
            pack24(words[i], ringbytes + 3 * i);
        return;
    }
    case driverformat::float32: {
        const auto* floats = static_cast<const float*>(samples) + first;
        for (std::uint32_t i = 0; i < n; ++i)
            pack24(wrapshl(fromfloat(floats[i]), 8), ringbytes + 3 * i);
        return;
    }
    }
}

// Packed 24-bit ring bytes -> driver samples.
void copyout(void* samples, std::size_t first, const std::byte* ringbytes, std::uint32_t count,
             driverformat format) noexcept
{
    const std::uint32_t n = count / samplebytes;
    switch (format) {
    case driverformat::packed24:
        std::memcpy(static_cast<std::byte*>(samples) + first * samplebytes, ringbytes, count);
        return;
    case driverformat::int32: {
        auto* words = static_cast<std::int32_t*>(samples) + first;
        for (std::uint32_t i = 0; i < n; ++i)
            words[i] = unpack24(ringbytes + 3 * i);
        return;
    }
    case driverformat::float32: {
        auto* floats = static_cast<float*>(samples) + first;
        for (std::uint32_t i = 0; i < n; ++i)
            floats[i] = tofloat(unpack24(ringbytes + 3 * i) >> 8);
        return;
    }
    }
}

void silence(void* samples, std::size_t first, std::uint32_t count, driverformat format) noexcept
{
    // Every driver format is 3 or 4 bytes of zero bits per silent sample.
    const std::size_t width = format == driverformat::packed24 ? samplebytes : 4;
    std::memset(static_cast<std::byte*>(samples) + first * width, 0, count / samplebytes * width);
}

}  // namespace

ring::ring(std::uint32_t size, std::uint32_t framebytes) : bytes(size), frame(framebytes) {}

result ring::Lock(std::uint32_t offset, std::uint32_t count, lockedregions& regions)
{
    regions = {};
    if (offset >= size() || count > size())
        return resultfail;
    // Pairs with the callback's release of the position: the captured bytes
    // behind it are visible from here on.
    (void)pos.load(std::memory_order_acquire);
    const std::uint32_t firstbytes = std::min(count, size() - offset);
    regions.first = std::span(bytes).subspan(offset, firstbytes);
    if (count > firstbytes)
        regions.second = std::span(bytes).first(count - firstbytes);
    return resultok;
}

result ring::Unlock(const lockedregions&)
{
    // Publishes what the worker wrote to the callback thread, which acquires
    // this counter before it reads the ring.
    unlocks.fetch_add(1, std::memory_order_release);
    return resultok;
}

result capturering::setnotifications(std::span<const notifyposition> positions)
{
    if (positions.size() > notifications.size())
        return resultfail;
    for (const auto& p : positions)
        if (p.offset >= size() || p.event == nullptr)
            return resultfail;
    std::copy(positions.begin(), positions.end(), notifications.begin());
    notificationcount = positions.size();
    return resultok;
}

bool capturering::capture(const void* samples, std::uint32_t frames, driverformat format) noexcept
{
    const std::uint32_t n = size();
    std::uint32_t p = pos.load(std::memory_order_relaxed);
    std::uint64_t remaining = std::uint64_t{frames} * frame;
    std::size_t done = 0;  // driver samples consumed
    while (remaining > 0 && !finished) {
        // One piece never crosses the end, so "passes the offset" is a plain
        // range test and a callback longer than the ring still signals every
        // pass.
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, n - p));
        copyin(bytes.data() + p, piece, samples, done, format);
        done += piece / samplebytes;
        remaining -= piece;
        const std::uint32_t end = p + piece;
        p = end == n ? 0 : end;
        // The bytes and the count must be visible before anyone is woken.
        moved.fetch_add(piece / frame);
        pos.store(p, std::memory_order_release);
        for (std::size_t i = 0; i < notificationcount; ++i) {
            const auto& note = notifications[i];
            if (note.offset >= end - piece && note.offset < end)
                note.event->set();
        }
        if (p == 0 && !looping)
            finished = true;
    }
    return !finished;
}

void playbackring::shiftposition(std::int64_t frames) noexcept
{
    shifted.fetch_add(frames);
    pendingshift.fetch_add(frames);
}

bool playbackring::play(void* samples, std::uint32_t frames, driverformat format) noexcept
{
    (void)unlocks.load(std::memory_order_acquire);
    const std::uint32_t n = size();
    std::uint32_t p = pos.load(std::memory_order_relaxed);
    if (const std::int64_t shift = pendingshift.exchange(0); shift != 0) {
        const auto ringframes = static_cast<std::int64_t>(n / frame);
        std::int64_t at = (p / frame + shift) % ringframes;
        if (at < 0)
            at += ringframes;
        p = static_cast<std::uint32_t>(at) * frame;
        pos.store(p, std::memory_order_release);
    }
    moved.fetch_add(frames);
    std::uint64_t remaining = std::uint64_t{frames} * frame;
    std::size_t done = 0;
    while (remaining > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, finished ? remaining : n - p));
        if (finished)
            silence(samples, done, piece, format);
        else
            copyout(samples, done, bytes.data() + p, piece, format);
        done += piece / samplebytes;
        remaining -= piece;
        if (!finished) {
            p = p + piece == n ? 0 : p + piece;
            pos.store(p, std::memory_order_release);
            if (p == 0 && !looping)
                finished = true;
        }
    }
    return !finished;
}

}  // namespace zelvane::audio::portaudio
