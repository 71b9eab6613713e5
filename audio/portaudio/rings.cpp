#include "rings.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zelvane::audio::portaudio {

// The ring holds little-endian samples and the driver's packed 24-bit samples
// are native-endian, so a plain copy is only right on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "packed 24-bit copies assume a little-endian machine");

namespace {

// Driver samples -> packed 24-bit ring bytes.
void copyin(std::byte* ringbytes, std::uint32_t count, const void* samples, std::size_t first,
            driverformat format) noexcept
{
    if (format == driverformat::packed24) {
        std::memcpy(ringbytes, static_cast<const std::byte*>(samples) + first * samplebytes, count);
        return;
    }
    // The 24-bit sample is the top three bytes of the 32-bit word.
    const auto* words = static_cast<const std::int32_t*>(samples) + first;
    for (std::uint32_t i = 0; i < count / samplebytes; ++i) {
        const auto u = std::bit_cast<std::uint32_t>(words[i]);
        ringbytes[3 * i] = static_cast<std::byte>(u >> 8);
        ringbytes[3 * i + 1] = static_cast<std::byte>(u >> 16);
        ringbytes[3 * i + 2] = static_cast<std::byte>(u >> 24);
    }
}

// Packed 24-bit ring bytes -> driver samples.
void copyout(void* samples, std::size_t first, const std::byte* ringbytes, std::uint32_t count,
             driverformat format) noexcept
{
    if (format == driverformat::packed24) {
        std::memcpy(static_cast<std::byte*>(samples) + first * samplebytes, ringbytes, count);
        return;
    }
    auto* words = static_cast<std::int32_t*>(samples) + first;
    for (std::uint32_t i = 0; i < count / samplebytes; ++i) {
        const auto u = std::to_integer<std::uint32_t>(ringbytes[3 * i]) << 8
                       | std::to_integer<std::uint32_t>(ringbytes[3 * i + 1]) << 16
                       | std::to_integer<std::uint32_t>(ringbytes[3 * i + 2]) << 24;
        words[i] = std::bit_cast<std::int32_t>(u);
    }
}

void silence(void* samples, std::size_t first, std::uint32_t count, driverformat format) noexcept
{
    if (format == driverformat::packed24)
        std::memset(static_cast<std::byte*>(samples) + first * samplebytes, 0, count);
    else
        std::fill_n(static_cast<std::int32_t*>(samples) + first, count / samplebytes, 0);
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

void capturering::arm(bool loop) noexcept
{
    looping = loop;
    finished = false;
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
        // The bytes must be visible before anyone is woken to read them.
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

void playbackring::arm(bool loop) noexcept
{
    looping = loop;
    finished = false;
}

bool playbackring::play(void* samples, std::uint32_t frames, driverformat format) noexcept
{
    (void)unlocks.load(std::memory_order_acquire);
    const std::uint32_t n = size();
    std::uint32_t p = pos.load(std::memory_order_relaxed);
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
