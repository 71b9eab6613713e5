/*
 * Carries slider positions to the worker through atomics and finished blocks back through a ring,
 * with an eventfd to wake the window thread. ShowCarrier() publishes a block and then signals; the
 * notifier clears the signal and calls drain(), which hands the blocks to the window's callback.
 */
#include "enginelink.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <QSocketNotifier>
#include <QWidget>

namespace zelvane::ui {

enginelink::enginelink(QWidget& window, streamstatefn showstate, blockfn showblock)
    : window(window), showstate(std::move(showstate)), showblock(std::move(showblock))
{
    // Non-blocking, so the worker's write can never wait; the counter would
    // have to reach 2^64 - 1 before it refused one.
    wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakefd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create the window's wake-up event");
    wakenotifier = new QSocketNotifier(wakefd, QSocketNotifier::Read, this);
    connect(wakenotifier, &QSocketNotifier::activated, this, [this] {
        eventfd_t wakes = 0;
        // Reading resets the counter, so several wakes cost one drain. It comes before the drain:
        // a block pushed later raises the event again and is not missed.
        eventfd_read(wakefd, &wakes);
        drain();
    });
}

enginelink::~enginelink()
{
    // Removed before the descriptor is closed, so that it never watches a closed one.
    delete wakenotifier;
    ::close(wakefd);
}

void enginelink::setposition(slider which, int value) noexcept
{
    positions[static_cast<int>(which)].store(value, std::memory_order_relaxed);
}

void enginelink::showlevels(const std::array<std::int32_t, 4>& levels)
{
    pending.levels = levels;
    pending.haslevels = true;
}

void enginelink::ShowCarrier(bool on)
{
    pending.carrier = on;
    if (pending.haslevels)
        for (std::size_t i = 0; i < pending.levels.size(); ++i)
            latestlevels[i].store(pending.levels[i], std::memory_order_relaxed);
    latestcarrier.store(on, std::memory_order_relaxed);
    // The release pairs with the acquire in drain(): a drain that sees the new count also sees the
    // newest values stored above.
    if (!blocks.push(pending))
        droppedblocks.fetch_add(1, std::memory_order_release);
    eventfd_write(wakefd, 1);
    // Cleared so that a closing call without levels does not repeat the previous block's.
    pending = {};
}

void enginelink::drain()
{
    shownblock block;
    while (blocks.pop(block))
        showblock(block);
    // Blocks were refused since the last drain: catch up with the newest.
    if (const std::uint64_t dropped = droppedblocks.load(std::memory_order_acquire); dropped != droppedshown) {
        // A count going from 2 to 5 means three refused blocks, made up for by one call with the
        // newest values.
        droppedshown = dropped;
        shownblock latest{.haslevels = true, .carrier = latestcarrier.load(std::memory_order_relaxed)};
        for (std::size_t i = 0; i < latest.levels.size(); ++i)
            latest.levels[i] = latestlevels[i].load(std::memory_order_relaxed);
        showblock(latest);
    }
}

void enginelink::showstreamstate(bool streaming)
{
    showstate(streaming);
}

audio::windowhandle enginelink::nativehandle() const
{
    return reinterpret_cast<audio::windowhandle>(window.winId());
}

}  // namespace zelvane::ui
