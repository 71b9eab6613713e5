// The carrier view: a separate, resizable window for setting up a CD-4
// cartridge. For each input channel it shows the live spectrum of the capture
// from 0 to 48 kHz with the carrier band marked and the carrier level as a
// number and a bar: in the standard chain with the level at which its carrier
// gate opens for the current "30kHz level" position marked on the same scale
// and the share of the latest block in which the gate was open, in the CD-4
// chain (which blends on the carrier to noise, not on the level) with the
// carrier to noise, where the blend starts and the blend's weight; below them
// the carrier
// meter's readings per wall over the last half minute (carrierreadings.h),
// the "Force the difference on" switch, the number of dropouts since Start
// and how the playback clock is followed.
//
// It is also the window's one reader of the engine's capture slot: while it
// is open, or while the band check armed at Start has not decided yet, it
// polls the slot on the window thread, runs the spectrum of each new block
// (FFTW, planned once when the view is made) and shows it. It also watches
// while the main window asks it to (an "Auto" measurement), and tells it of
// every block it takes. With the view closed, the check decided and no
// measurement going, it stops watching: the worker's side of the slot is
// then one atomic load per block.
//
// Threads: window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <QString>
#include <QWidget>

#include "../audio/bandcheck.h"
#include "../audio/captureanalysis.h"
#include "../audio/captureslot.h"
#include "../audio/engine.h"
#include "carrierhistory.h"

class QAction;
class QLabel;
class QTimer;
class QToolButton;

namespace zelvane::ui {

class carrierpanel;
class carrierreadings;

// What the view needs from the main window: the "30kHz level" position T
// and the pre-gain shift g as they stand now, and which chain runs.
struct gatepositions {
    int threshold = 0;
    int gain = 0;
    bool standardchain = false;
};

class carrierview final : public QWidget {
    Q_OBJECT

public:
    using positionsfn = std::function<gatepositions()>;

    // A top-level window owned by `owner` (it closes with it).
    carrierview(audio::captureslot& slot, positionsfn positions, QWidget* owner);
    ~carrierview() override;

    // Arms the band check for the stream that starts now: the next block
    // with audio decides, and a band-limited one emits bandlimited() once.
    void checkband();
    bool bandcheckpending() const noexcept { return startcheck.pending(); }

    // Keeps the slot watched (and polled) whether or not the view is open,
    // for a measurement that needs the blocks to come.
    void keepwatching(bool on);
    // The main window's "Force the difference on" item, as a switch in the
    // view too (both stay in step: it is the one action).
    void setforceaction(QAction* force);

    // Takes the newest block from the slot, if there is one, and shows it;
    // false when nothing new came. The view's own timer calls it.
    bool refresh();

    // The playback clock as the engine follows it, for the bottom line.
    void showclock(const audio::followstate& follow);
    // "Clock: following +87 ppm" while the output is resampled (the rate
    // played; "about +87 ppm" while only the first measurement is known), else
    // "Clock: not following"; the main window's lamp says the same.
    static QString clocktext(const audio::followstate& follow);

    // What the view shows now.
    const std::array<audio::channelspectrum, 2>& spectra() const noexcept { return analyser.channels(); }
    double gateshare(int side) const noexcept { return shares[static_cast<std::size_t>(side)]; }
    double gatemarkdbfs() const;
    bool standardchain() const { return positions().standardchain; }
    int thresholdposition() const { return positions().threshold; }
    std::uint64_t dropouts() const noexcept { return xruns; }
    std::uint64_t blocknumber() const noexcept { return block; }
    const carrierhistory& readings() const noexcept { return history; }
    // The block the last refresh() took (valid until the next one).
    const audio::capturedblock& latestblock() const noexcept { return slot.latest(); }

Q_SIGNALS:
    // A block had audio below 20 kHz and nothing above 24 kHz.
    void bandlimited();
    // refresh() took a block: latestblock() holds it.
    void blocktaken();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followslot();
    void showstatus();

    audio::captureslot& slot;
    positionsfn positions;
    audio::spectrumanalyser analyser;
    std::array<double, 2> shares{};
    std::uint64_t xruns = 0;
    std::uint64_t block = 0;
    audio::bandcheck startcheck;  // armed at each Start
    QString clock;
    bool kept = false;             // keepwatching()
    carrierhistory history;        // cleared at each Start

    std::array<carrierpanel*, 2> panels{};
    carrierreadings* meter = nullptr;
    QToolButton* forcebutton = nullptr;
    QLabel* status = nullptr;
    QTimer* poll = nullptr;
};

}  // namespace zelvane::ui
