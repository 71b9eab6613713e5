// Auto-reset events and a wait for any of several of them, for the worker that
// sleeps until a capture half is full.
//
// set() may be called from any thread, including a sound driver's real-time
// callback: it takes no lock, allocates nothing and never blocks (an atomic
// store, an atomic increment and, only when a thread is waiting, one futex
// wake). wait() and waitany() are for the one thread that waits on an event.
//
// Events that one thread waits for together share an eventgroup: a set() on
// any of them bumps the group's wake counter, so the waiter sleeps on a single
// word. The group must outlive every set() and wait on its events; an event
// made without a group uses one of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace zelvane::audio {

class autoresetevent;

// Blocks until any of the events is signalled, resets the signalled one with
// the lowest index and returns that index. All events must share one group
// (the first's). Returns -1 for an empty list. A signal that arrives while the
// caller is busy stays pending and is returned by the next call.
int waitany(std::span<autoresetevent* const> events) noexcept;

class eventgroup {
public:
    eventgroup() = default;
    eventgroup(const eventgroup&) = delete;
    eventgroup& operator=(const eventgroup&) = delete;

    // A thread is inside a wait on this group's events (it may be about to
    // return). Lets a caller know that a signal it sends now will be served.
    bool waiting() const noexcept { return waiters.load() > 0; }

private:
    friend class autoresetevent;
    friend int waitany(std::span<autoresetevent* const> events) noexcept;

    void wake() noexcept;

    std::atomic<std::uint32_t> wakes{0};
    std::atomic<int> waiters{0};
};

class autoresetevent {
public:
    autoresetevent() noexcept;
    explicit autoresetevent(eventgroup& group) noexcept;
    autoresetevent(const autoresetevent&) = delete;
    autoresetevent& operator=(const autoresetevent&) = delete;

    // Signals the event. It stays signalled until one wait consumes it; a
    // second set() before that is absorbed (it is a flag, not a counter).
    void set() noexcept;

    // Consumes the signal if there is one; never blocks.
    bool trywait() noexcept;

    // Blocks until the event is signalled, then resets it.
    void wait() noexcept;

private:
    friend int waitany(std::span<autoresetevent* const> events) noexcept;

    std::atomic<std::uint32_t> signalled{0};
    eventgroup owngroup;
    eventgroup* group;
};

}  // namespace zelvane::audio
