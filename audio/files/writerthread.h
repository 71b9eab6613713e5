// Hands blocks of bytes to a thread of their own, which passes them one by
// one, in order, to a consumer (an encoder and its file): the block processor
// goes on with the next block while the last one is encoded, so that one
// file's decode keeps two cores busy.
//
// A few slots of one block each lie between the two; push() copies a block
// into a free slot and waits, without spinning, while all are full, and the
// thread waits while all are empty. A failure on either side stops both: an
// exception thrown by the consumer ends the thread, and the next push() or
// finish() throws it on the caller's thread; a writerthread destroyed
// without finish() (the caller's own failure) drops what is queued and joins
// the thread without waiting for more than the block in hand.
//
// One thread pushes. Allocates only when constructed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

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
    std::vector<std::vector<std::byte>> slots;
    std::vector<std::size_t> sizes;
    std::mutex guard;
    std::condition_variable changed;
    std::size_t first = 0;   // the oldest queued block
    std::size_t queued = 0;
    bool closed = false;     // no more blocks come
    bool dropped = false;    // and those queued are not wanted
    std::exception_ptr failure;
    std::thread worker;      // last: starts once everything above exists
};

}  // namespace zelvane
