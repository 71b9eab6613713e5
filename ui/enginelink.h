// The window's side of the stream engine: what the worker thread reads (the
// decoder settings, and the four slider positions they hold) and hands over
// (each block's levels and carrier flag), kept apart from the widgets so that
// the worker never touches one.
//
// Threads:
// - setsettings, setposition, drain, showstreamstate and nativehandle:
//   window thread.
// - settings, lev30k/levgain/levsepL/levsepR, alignsum, showlevels and
//   ShowCarrier: the worker. They read or write atomics, a triple buffer
//   (settingsslot.h) and a fixed ring and write one word to an eventfd: no
//   allocation, no lock, no wait for the window thread (which may itself be
//   waiting for the worker inside Stop).
//
// Hand-over: showlevels keeps the block's levels until ShowCarrier completes
// the block; the block then goes into a ring and the eventfd wakes the window
// thread, whose socket notifier drains the ring and passes every block, oldest
// first, to the window. The worker's final ShowCarrier(false) travels the same
// way, so the lamp goes dark after the last block, never before it.
//
// Failure: the constructor throws std::system_error when no eventfd can be
// made. A ring that is full (the window thread stalled for a minute) refuses
// further blocks until it is drained; they are counted in dropped(), and the
// next drain ends with the newest levels and carrier flag the worker gave, so
// the meters and the lamp never stay behind it (once the worker has ended,
// exactly its last word).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include <QObject>

#include "../audio/engine.h"
#include "../audio/resultring.h"
#include "../dsp/chainsettings.h"
#include "settingsslot.h"

class QSocketNotifier;
class QWidget;

namespace zelvane::ui {

// One block as the window shows it. A block without levels is the worker's
// closing word: only the lamp changes.
struct shownblock {
    std::array<std::int32_t, 4> levels{};  // levCH1..levCH4, unclamped
    bool haslevels = false;
    bool carrier = false;
};

enum class slider { lev30k, levgain, levsepL, levsepR };

class enginelink final : public QObject, public audio::enginewindow {
    Q_OBJECT

public:
    using streamstatefn = std::function<void(bool streaming)>;
    using blockfn = std::function<void(const shownblock&)>;

    // window: whose native handle the playback device gets. showstate and
    // showblock run on the window thread.
    enginelink(QWidget& window, streamstatefn showstate, blockfn showblock);
    ~enginelink() override;

    // Window thread: the whole set of decoder settings; the worker decodes
    // with it from its next block.
    void setsettings(const chainsettings& s) noexcept { current.publish(s); }

    // Window thread: a thumb moved; the worker sees it from its next block.
    void setposition(slider which, int value) noexcept;

    // Window thread: shows every block handed over so far, oldest first.
    void drain();

    std::uint64_t dropped() const noexcept { return droppedblocks.load(std::memory_order_relaxed); }

    // Worker thread: the newest set the window gave (the chain settings'
    // initial values before any). The four positions below are the
    // blockcontrols the engine's default settings() would read; the window's
    // settings hold them too.
    chainsettings settings() const override { return current.newest(); }
    std::int32_t lev30k() const override { return position(slider::lev30k); }
    std::int32_t levgain() const override { return position(slider::levgain); }
    std::int32_t levsepL() const override { return position(slider::levsepL); }
    std::int32_t levsepR() const override { return position(slider::levsepR); }
    // The chain comes whole with settings(); the old alignment switch alone
    // has nothing left to say.
    bool alignsum() const override { return false; }
    void showlevels(const std::array<std::int32_t, 4>& levels) override;
    void ShowCarrier(bool on) override;

    // Window thread (the thread that calls StartStop).
    void showstreamstate(bool streaming) override;
    audio::windowhandle nativehandle() const override;

private:
    std::int32_t position(slider which) const noexcept
    {
        return positions[static_cast<int>(which)].load(std::memory_order_relaxed);
    }

    QWidget& window;
    streamstatefn showstate;
    blockfn showblock;

    mutable settingsslot current;  // the reader's side moves on every read
    std::array<std::atomic<std::int32_t>, 4> positions{};
    // 256 blocks: a minute of stream, far more than the window thread ever lags.
    audio::resultring<shownblock, 256> blocks;
    shownblock pending;  // worker only: the levels waiting for their carrier flag
    // The newest levels and carrier flag, for the drain after a refused block.
    std::array<std::atomic<std::int32_t>, 4> latestlevels{};
    std::atomic<bool> latestcarrier{false};
    std::atomic<std::uint64_t> droppedblocks{0};
    std::uint64_t droppedshown = 0;  // window thread only
    int wakefd = -1;
    QSocketNotifier* wakenotifier = nullptr;
};

}  // namespace zelvane::ui
