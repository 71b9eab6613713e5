// Hands blocks of bytes to a thread of their own, which passes them one by
// one, in order, to a consumer (an encoder and its file): the block processor
// goes on with the next block while the last one is encoded, so that one
// file's decode keeps two cores busy.
//
// A few slots of one block each lie between the two, kept by
// audio/queue/fifoindex.h; push() copies a block into a free slot and sleeps,
// without spinning, while all are full, and the thread sleeps while all are
// empty (each side on a wake-up word of its own, no lock). That wait is why
// this is for offline work only: the live worker's queues refuse instead. A
// failure on either side stops both: an exception thrown by the consumer ends
// the thread, and the next push() or finish() throws it on the caller's
// thread; a writerthread destroyed without finish() (the caller's own
// failure) drops what is queued and joins the thread without waiting for more
// than the block in hand.
//
// One thread pushes, and the same thread calls finish() and destroys it.
// Allocates only when constructed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "audio/queue/fifoindex.h"

namespace zelvane {

class writerthread {
public:
    using consumer = std::function<void(std::span<const std::byte>)>;

    // Blocks of up to `blockbytes`; `slots` of them may wait.
    writerthread(std::size_t blockbytes, consumer take, std::size_t slots = 4);
    ~writerthread();
    writerthread(const writerthread&) = delete;
    writerthread& operator=(const writerthread&) = delete;

    // Queues a copy of `block`; rethrows the consumer's failure, if any.
    void push(std::span<const std::byte> block);
    // Waits until every queued block has been consumed and ends the thread;
    // rethrows the consumer's failure, if any.
    void finish();

private:
    void run();
    void stop(bool drop);
    void rethrow();

    consumer take;
    const std::size_t blockbytes;
    audio::fifoindex index;           // of the slots
    std::vector<std::byte> storage;   // index.capacity() slots of blockbytes
    std::vector<std::size_t> sizes;   // each slot's block
    bool closed = false;              // the pushing thread's: finish() was called
    std::atomic<bool> closing{false}; // no more blocks come
    std::atomic<bool> dropped{false}; // and those queued are not wanted
    std::atomic<bool> failed{false};  // `failure` is set
    std::exception_ptr failure;       // the consumer's, set before `failed`
    // Bumped after every change the other side may sleep on: a slot filled
    // (or the end), a slot freed (or the consumer's failure).
    std::atomic<std::uint32_t> filled{0}, freed{0};
    std::thread worker;               // last: starts once everything above exists
};

}  // namespace zelvane
