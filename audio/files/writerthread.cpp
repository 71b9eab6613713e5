#include "audio/files/writerthread.h"

#include <algorithm>
#include <stdexcept>

namespace zelvane {

writerthread::writerthread(std::size_t bytes, consumer consume, std::size_t slotcount)
    : take(std::move(consume)),
      blockbytes(bytes),
      index(std::max<std::size_t>(slotcount, 1)),
      storage(index.capacity() * blockbytes),
      sizes(index.capacity(), 0),
      worker([this] { run(); })
{
}

writerthread::~writerthread()
{
    stop(true);
}

void writerthread::push(std::span<const std::byte> block)
{
    if (block.size() > blockbytes) throw std::invalid_argument("writerthread: block larger than a slot");
    for (;;) {
        // Read before looking at the slots, so that a slot freed after the look
        // has changed it and the wait below returns at once.
        const std::uint32_t seen = freed.load();
        if (failed.load()) std::rethrow_exception(failure);
        if (closed) throw std::logic_error("writerthread: push after finish");
        const audio::fifoindex::regions room = index.preparetowrite(1);
        if (room.total() > 0) {
            const std::size_t slot = room.first.start;
            std::copy(block.begin(), block.end(), storage.begin() + static_cast<std::ptrdiff_t>(slot * blockbytes));
            sizes[slot] = block.size();
            index.finishedwrite(1);
            filled.fetch_add(1);
            filled.notify_one();
            return;
        }
        freed.wait(seen);
    }
}

void writerthread::finish()
{
    stop(false);
    rethrow();
}

void writerthread::rethrow()
{
    // The thread has ended: its failure, if any, is there to read.
    if (failure) std::rethrow_exception(failure);
}

void writerthread::stop(bool drop)
{
    closed = true;
    if (drop) dropped.store(true);
    closing.store(true);
    filled.fetch_add(1);
    filled.notify_one();
    if (worker.joinable()) worker.join();
}

void writerthread::run()
{
    for (;;) {
        const std::uint32_t seen = filled.load();
        if (dropped.load()) return;
        // Seen before the slots: every block pushed before the end was told is
        // then in them.
        const bool last = closing.load();
        const audio::fifoindex::regions next = index.preparetoread(1);
        if (next.total() == 0) {
            if (last) return;
            filled.wait(seen);
            continue;
        }
        const std::size_t slot = next.first.start;
        try {
            take(std::span<const std::byte>(storage).subspan(slot * blockbytes, sizes[slot]));
        } catch (...) {
            failure = std::current_exception();
            failed.store(true);
            freed.fetch_add(1);
            freed.notify_one();
            return;
        }
        index.finishedread(1);
        freed.fetch_add(1);
        freed.notify_one();
    }
}

}  // namespace zelvane
