#include "events.h"

#include <cassert>

namespace zelvane::audio {

// The waiter reads the wake counter before it looks at the flags and sleeps
// only while the counter is unchanged. set() raises its flag before it bumps
// the counter, so a set() the waiter's look missed has either bumped the
// counter after the waiter read it (the sleep returns at once) or made its
// flag visible to that look. Sequentially consistent operations keep this
// simple to reason about; the cost is nothing beside a block of processing.
void eventgroup::wake() noexcept
{
    wakes.fetch_add(1);
    wakes.notify_all();
}

autoresetevent::autoresetevent() noexcept : group(&owngroup) {}

autoresetevent::autoresetevent(eventgroup& group) noexcept : group(&group) {}

void autoresetevent::set() noexcept
{
    signalled.store(1);
    group->wake();
}

bool autoresetevent::trywait() noexcept
{
    return signalled.exchange(0) != 0;
}

void autoresetevent::wait() noexcept
{
    autoresetevent* const self[] = {this};
    waitany(self);
}

int waitany(std::span<autoresetevent* const> events) noexcept
{
    if (events.empty())
        return -1;
    eventgroup& group = *events.front()->group;
    ++group.waiters;
    for (;;) {
        const std::uint32_t seen = group.wakes.load();
        for (std::size_t i = 0; i < events.size(); ++i) {
            assert(events[i]->group == &group);
            if (events[i]->trywait()) {
                --group.waiters;
                return static_cast<int>(i);
            }
        }
        group.wakes.wait(seen);
    }
}

}  // namespace zelvane::audio
