/*
 * Measures each block's CPU time on the worker: settings() stamps the start, showresult() queues
 * the result with the difference.
 */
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

chainsettings livewindow::settings() const
{
    blockstart = threadcputime();
    return fixed;
}

void livewindow::showresult(const blockresult& result)
{
    // The number advances even if the push fails, so a lost record leaves a gap.
    const blockrecord record{blocks++, result, threadcputime() - blockstart};
    if (!queue.push(record))
        lost.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zelvane::live
