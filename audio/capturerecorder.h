// The capture recorded while listening: every capture half the worker
// processed, in order, written to a sound file by a thread of its own, so that
// decoding the file reproduces the live output bit for bit.
//
// The worker hands each half to push(), which copies it into a fixed ring of
// whole halves (one cell of queue/fifoindex.h each) and wakes the writer
// thread: no allocation, no lock, no wait. The writer thread sleeps on that
// wake-up while the ring is empty.
// When the writer falls behind by the whole ring (4 s of capture) the new half
// is lost rather than the worker stalled; lost halves are counted, and from
// the first of them on the file is no longer the whole capture.
//
// The file is written under a temporary name (stagedfile) and moved into place
// by finish(); a recorder destroyed without finish() leaves nothing behind.
// A write error (a full disk) stops the writing: failure() tells at once,
// finish() throws it (filefailure naming the file).
//
// Threads: push() on the worker only; the rest on the owner thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../dsp/procbuf.h"
#include "events.h"
#include "queue/fifoindex.h"

namespace zelvane {
enum class outputcontainer;  // files/soundfilewriter.h, which brings libsndfile's header
}

namespace zelvane::audio {

// Where the writer thread puts the halves: a sound file, or in tests anything.
class recordsink {
public:
    virtual ~recordsink() = default;
    // Writer thread: whole 6-byte stereo frames.
    virtual void write(std::span<const std::byte> frames) = 0;
    // Owner thread, after the writer thread has ended: close and move into place.
    virtual void finish(bool replace) = 0;
};

class capturerecorder {
public:
    static constexpr std::size_t ringhalves = 16;  // 4 s of capture
    static constexpr std::size_t halfbytes = captureblockbytes;

    // A 2-channel, 96000 Hz, 24-bit file in `container`; staged at once, so a
    // target that cannot be written fails here (filefailure).
    capturerecorder(const std::filesystem::path& target, outputcontainer container);
    explicit capturerecorder(std::unique_ptr<recordsink> sink);
    ~capturerecorder();
    capturerecorder(const capturerecorder&) = delete;
    capturerecorder& operator=(const capturerecorder&) = delete;

    // Worker: one whole capture half (halfbytes; anything else is refused and
    // counted as lost). False when it was lost.
    bool push(std::span<const std::byte> half) noexcept;

    // Any thread.
    std::uint64_t recordedhalves() const noexcept { return kept.load(); }
    std::uint64_t losthalves() const noexcept { return lost.load(); }

    // Owner: the reason writing stopped, if it did.
    std::optional<std::string> failure() const;

    // Owner, once nothing pushes any more: writes what is queued, ends the
    // writer thread, and closes and moves the file into place.
    void finish(bool replace);

private:
    void writer();
    void endwriter();

    std::unique_ptr<recordsink> sink;
    std::vector<std::byte> ring;  // ringhalves * halfbytes
    fifoindex index{ringhalves};   // of the halves in `ring`
    std::atomic<std::uint64_t> kept{0}, lost{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // set by the writer before `failed`
    autoresetevent wake;
    std::thread thread;
};

}  // namespace zelvane::audio
