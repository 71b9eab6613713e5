// The capture view's slot: the worker offers every processed capture half, a
// reader on another thread (the carrier view, zelvane-live's main thread)
// takes the newest one whenever it looks. Latest value wins: a reader that
// looks once a second sees every fourth block and never holds the worker up.
//
// Threads: offer() is for the one producer (the worker), watch(), take() and
// latest() for the one consumer. Neither side allocates, locks or waits.
// While nobody watches, offer() costs one atomic load (and a counter the
// worker alone touches): closing the view takes the slot out of the worker's
// way entirely.
//
// How: a triple buffer. The producer owns one of three cells and fills it;
// it then swaps it with the shared middle cell in one atomic exchange that
// also marks the middle as fresh. The consumer swaps its own cell with the
// middle only when the mark says something new arrived. The cells are
// allocated once, in the constructor; each holds one whole capture half.
//
// Lifetime: the slot must outlive any offer() and take() on it; it never
// moves (the engine owns it as a member).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../dsp/procbuf.h"

namespace zelvane::audio {

// One processed block as the view sees it.
struct capturedblock {
    std::vector<std::byte> frames;  // the capture half: 2-channel 24-bit little-endian frames
    std::size_t bytes = 0;          // how much of `frames` this block filled
    // What the chain made of the block: its meters, and per side the carrier
    // meter's readings (level, carrier to noise, the other wall's carrier,
    // the blend's weight, clicks) and the frames with the carrier gate open.
    zelvane::blockresult result{};
    std::array<std::int32_t, 2> openframes{};  // result.openframes, for readers of the gate alone
    std::uint64_t xruns = 0;        // the engine's dropout total when the block was offered
    std::uint64_t number = 0;       // 1 for the first block offered since the slot was made

    std::span<const std::byte> capture() const noexcept { return {frames.data(), bytes}; }
};

class captureslot {
public:
    // Each cell holds up to `capacity` bytes of a capture half.
    explicit captureslot(std::size_t capacity)
    {
        for (auto& cell : cells)
            cell.frames.assign(capacity, std::byte{0});
    }
    captureslot(const captureslot&) = delete;
    captureslot& operator=(const captureslot&) = delete;

    // Consumer: whether offer() fills the slot. Off at first. Switching it on
    // makes the next offered block visible; blocks offered while off are
    // counted but not copied.
    void watch(bool on) noexcept { watched.store(on, std::memory_order_release); }
    bool watching() const noexcept { return watched.load(std::memory_order_relaxed); }

    // Producer: one processed block and what the chain made of it. Copies at
    // most the capacity of a cell.
    void offer(std::span<const std::byte> half, const zelvane::blockresult& result, std::uint64_t xruns) noexcept
    {
        ++offered;
        if (!watched.load(std::memory_order_acquire))
            return;
        capturedblock& cell = cells[back];
        cell.bytes = std::min(half.size(), cell.frames.size());
        std::copy_n(half.begin(), cell.bytes, cell.frames.begin());
        cell.result = result;
        cell.openframes = result.openframes;
        cell.xruns = xruns;
        cell.number = offered;
        // Release publishes the cell's contents; acquire takes over whatever
        // the consumer last gave back, so the producer never writes into the
        // cell the consumer is reading.
        back = middle.exchange(static_cast<std::uint8_t>(back | fresh), std::memory_order_acq_rel) & indexmask;
    }

    // Producer: a block of which only the carrier gate's open frames are
    // known (left, right); the rest of its result stays empty. A braced pair
    // picks this form.
    void offer(std::span<const std::byte> half, const std::int32_t (&openframes)[2], std::uint64_t xruns) noexcept
    {
        zelvane::blockresult result{};
        result.openframes = {openframes[0], openframes[1]};
        offer(half, result, xruns);
    }

    // Consumer: moves the newest offered block into the consumer's cell.
    // Returns false (and keeps the previous block) when nothing new came.
    bool take() noexcept
    {
        if ((middle.load(std::memory_order_relaxed) & fresh) == 0)
            return false;
        front = middle.exchange(front, std::memory_order_acq_rel) & indexmask;
        return true;
    }

    // Consumer: the block the last successful take() brought (number 0 and
    // no bytes before the first). Valid until the next take().
    const capturedblock& latest() const noexcept { return cells[front]; }

private:
    static constexpr std::uint8_t indexmask = 3;
    static constexpr std::uint8_t fresh = 4;

    std::array<capturedblock, 3> cells;
    std::atomic<bool> watched{false};
    // The shared cell's index, with `fresh` set by the producer and cleared
    // by the consumer's exchange.
    alignas(64) std::atomic<std::uint8_t> middle{1};
    alignas(64) std::uint8_t back = 0;  // producer only
    std::uint64_t offered = 0;          // producer only
    alignas(64) std::uint8_t front = 2; // consumer only
};

}  // namespace zelvane::audio
