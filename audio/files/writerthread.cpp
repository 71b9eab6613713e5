#include "audio/files/writerthread.h"

#include <algorithm>
#include <stdexcept>

namespace zelvane {

writerthread::writerthread(std::size_t blockbytes, consumer consume, std::size_t slotcount)
    : take(std::move(consume)),
      slots(std::max<std::size_t>(slotcount, 1), std::vector<std::byte>(blockbytes)),
      sizes(slots.size(), 0),
      worker([this] { run(); })
{
}

writerthread::~writerthread()
{
    stop(true);
}

void writerthread::push(std::span<const std::byte> block)
{
    if (block.size() > slots.front().size()) throw std::invalid_argument("writerthread: block larger than a slot");
    std::unique_lock lock(guard);
    changed.wait(lock, [&] { return queued < slots.size() || failure; });
    if (failure) std::rethrow_exception(failure);
    if (closed) throw std::logic_error("writerthread: push after finish");
    const std::size_t slot = (first + queued) % slots.size();
    // Copied under the lock: the thread never reads a slot that is not queued,
    // and this one is not until the count below says so.
    std::copy(block.begin(), block.end(), slots[slot].begin());
    sizes[slot] = block.size();
    ++queued;
    changed.notify_all();
}

void writerthread::finish()
{
    stop(false);
    rethrow();
}

void writerthread::rethrow()
{
    const std::lock_guard lock(guard);
    if (failure) std::rethrow_exception(failure);
}

void writerthread::stop(bool drop)
{
    {
        const std::lock_guard lock(guard);
        closed = true;
        dropped = dropped || drop;
        changed.notify_all();
    }
    if (worker.joinable()) worker.join();
}

void writerthread::run()
{
    std::unique_lock lock(guard);
    for (;;) {
        changed.wait(lock, [&] { return queued > 0 || closed; });
        if (dropped || queued == 0) return;
        const std::size_t slot = first;
        lock.unlock();
        // The slot is ours until it is released below: push() fills only
        // slots that are not queued.
        try {
            take(std::span<const std::byte>(slots[slot]).first(sizes[slot]));
        } catch (...) {
            lock.lock();
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        lock.lock();
        first = (first + 1) % slots.size();
        --queued;
        changed.notify_all();
    }
}

}  // namespace zelvane
