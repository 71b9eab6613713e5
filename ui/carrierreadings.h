// The carrier meter's panel in the carrier view: per wall the latest carrier
// level, carrier to noise, the other wall's carrier, clicks per second and
// the blend's weight as numbers, "no carrier" only where the carrier-to-noise
// ratio says so, and two plots over the last half minute: carrier to noise
// with the level where the blend starts, and the blend's weight with the
// clicks marked under it.
//
// Threads: the window thread. Paints from the history it is given.
#pragma once

#include <functional>

#include <QWidget>

#include "carrierhistory.h"

namespace zelvane::ui {

class carrierreadings final : public QWidget {
public:
    // blendstart: where the blend to stereo starts now (dB of carrier to
    // noise), drawn across the upper plot; standardchain: whether the
    // standard chain runs, whose gate reads no carrier meter.
    carrierreadings(const carrierhistory& history, std::function<double()> blendstart,
                    std::function<bool()> standardchain, QWidget* parent);

    // What the panel says of one wall: "carrier", "no carrier", or in the
    // standard chain "not read (standard chain)".
    static QString verdict(const carrierreading& r, bool standardchain);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const carrierhistory& history;
    std::function<double()> blendstart;
    std::function<bool()> standardchain;
};

}  // namespace zelvane::ui
