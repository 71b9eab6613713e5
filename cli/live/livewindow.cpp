#include "livewindow.h"

#include <time.h>

namespace zelvane::live {

namespace {

std::int64_t threadcputime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int32_t livewindow::lev30k() const
{
    blockstart = threadcputime();
    return positions.threshold;
}

void livewindow::showlevels(const std::array<std::int32_t, 4>& levels)
{
    pendinglevels = levels;
}

void livewindow::ShowCarrier(bool on)
{
    // The worker's last call, lamp off at its end, follows no levels: it ends
    // no block.
    if (!pendinglevels)
        return;
    const blockrecord record{blocks++, {*pendinglevels, on}, threadcputime() - blockstart};
    pendinglevels.reset();
    if (!queue.push(record))
        lost.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zelvane::live
