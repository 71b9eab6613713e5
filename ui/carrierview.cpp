/*
 * Shows what the capture slot offers, block by block. A timer calls refresh, which takes a new
 * block if there is one, analyses its spectrum, works out the gate's open share, appends the
 * meter's readings to the history and lets the start check judge the stream's bandwidth; the
 * panels and the meter then paint from that shared state. followslot alone decides whether the
 * slot is watched and the timer runs, so whatever changes one of its conditions has to call it
 * afterwards. Slider positions are not stored but asked for through the callback when they are
 * needed.
 */
#include "carrierview.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "../dsp/cd4/carrierquality.h"
#include "../dsp/procbuf.h"
#include "carrierreadings.h"

namespace zelvane::ui {

namespace {

// The vertical scale of the spectrum and of the level bar, in dBFS.
constexpr double topdbfs = 0.0;
// Levels below this, silence included, are drawn on the bottom line.
constexpr double bottomdbfs = -140.0;
constexpr double toplhz = 48000.0;
// The strip kept free to the right of the spectrum for the level bar and the text beside it.
constexpr int barwidth = 210;
// A block is 250 ms; polling at 50 ms shows each within a fifth of that.
constexpr int pollmilliseconds = 50;

QString dbfstext(double dbfs)
{
    if (dbfs <= audio::silencedbfs)
        return QStringLiteral("none");
    return QStringLiteral("%1 dBFS").arg(dbfs, 0, 'f', 1);
}

}  // namespace

// One input channel: the spectrum on the left, the carrier level bar on the
// right. Paints from what the view holds.
class carrierpanel final : public QWidget {
public:
    // The panel keeps a reference to the view and reads it while painting; as the view's child it
    // does not outlive it.
    carrierpanel(const carrierview& view, int side, QWidget* parent)
        : QWidget(parent), view(view), side(side)
    {
        setObjectName(side == 0 ? QStringLiteral("leftpanel") : QStringLiteral("rightpanel"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(420, 170);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        const audio::channelspectrum& s = view.spectra()[static_cast<std::size_t>(side)];
        const QFontMetrics metrics(font());
        const int line = metrics.height();

        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPoint(6, line), side == 0 ? QStringLiteral("Left input") : QStringLiteral("Right input"));

        // The 44 pixels on the left hold the dB labels. At the minimum width of 420 the plot is
        // 166 wide, the bar starts at 233, and its text at 264 has 154 pixels left.
        const QRect plot(44, line + 6, width() - barwidth - 44, height() - 2 * line - 14);
        const QRect bar(plot.right() + 24, plot.top(), 22, plot.height());
        drawspectrum(painter, plot, s, line);
        drawlevel(painter, bar, s);
    }

private:
    double ydb(const QRect& area, double dbfs) const
    {
        // -70 dBFS lands halfway down the area. The clamp keeps louder and quieter values on the
        // edges rather than outside them.
        const double clamped = std::clamp(dbfs, bottomdbfs, topdbfs);
        return area.top() + (topdbfs - clamped) / (topdbfs - bottomdbfs) * area.height();
    }

    void drawgrid(QPainter& painter, const QRect& area, bool labels) const
    {
        painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
        // Steps of 20 dB from 0 to -140 give eight lines; the bar shares them with the spectrum,
        // so only the plot carries the numbers.
        for (double db = topdbfs; db >= bottomdbfs; db -= 20.0) {
            const double y = ydb(area, db);
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            if (labels) {
                painter.save();
                painter.setPen(palette().color(QPalette::WindowText));
                painter.drawText(QRectF(0, y - 8, area.left() - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                                 QString::number(db, 'f', 0));
                painter.restore();
            }
        }
    }

    void drawspectrum(QPainter& painter, const QRect& plot, const audio::channelspectrum& s, int line) const
    {
        painter.fillRect(plot, Qt::white);
        auto x = [&](double hz) { return plot.left() + hz / toplhz * plot.width(); };

        // The carrier band, and the carrier's rest frequency.
        const QRectF band(QPointF(x(audio::carrierlowhz), plot.top()), QPointF(x(audio::carrierhighhz), plot.bottom()));
        // Filled before the grid and the curve, which would otherwise disappear under the tint.
        painter.fillRect(band, QColor(255, 236, 200));
        painter.setPen(QPen(QColor(230, 140, 0), 1, Qt::DashLine));
        painter.drawLine(QPointF(x(30000.0), plot.top()), QPointF(x(30000.0), plot.bottom()));
        // Above this line nothing arrives from a server running at 48 kHz.
        painter.setPen(QPen(QColor(160, 0, 0), 1, Qt::DotLine));
        painter.drawLine(QPointF(x(24000.0), plot.top()), QPointF(x(24000.0), plot.bottom()));
        drawgrid(painter, plot, true);

        // Frequency labels every 8 kHz, under the plot.
        painter.setPen(palette().color(QPalette::WindowText));
        for (int khz = 0; khz <= 48; khz += 8) {
            const double px = x(khz * 1000.0);
            painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + 3));
            painter.drawText(QRectF(px - 30, plot.bottom() + 3, 60, line), Qt::AlignHCenter | Qt::AlignTop,
                             khz == 48 ? QStringLiteral("48 kHz") : QString::number(khz));
        }

        // The spectrum: the loudest bin within each pixel column, so that a
        // narrow peak is never lost between two columns.
        QPainterPath path;
        const int columns = plot.width();
        // The bin index runs on from column to column, so no bin is counted twice. With 480
        // columns the first takes the bins up to 100 Hz, the second those up to 200 Hz, and bins
        // above 48 kHz are left out.
        std::size_t bin = 0;
        for (int col = 0; col < columns; ++col) {
            const double edgehz = (col + 1) * toplhz / columns;
            float loudest = static_cast<float>(audio::silencedbfs);
            while (bin < s.dbfs.size() && audio::binhz(static_cast<int>(bin)) <= edgehz)
                loudest = std::max(loudest, s.dbfs[bin++]);
            const QPointF p(plot.left() + col + 0.5, ydb(plot, loudest));
            if (col == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 70, 160), 1));
        painter.drawPath(path);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawRect(plot.adjusted(0, 0, -1, -1));
    }

    void drawlevel(QPainter& painter, const QRect& bar, const audio::channelspectrum& s) const
    {
        // The standard chain opens a gate on the carrier band's level: its
        // mark goes across the bar. The CD-4 chain blends on the carrier to
        // noise the meter reads: that and where the blend starts instead.
        const bool standard = view.standardchain();
        const double level = s.carrierdbfs;
        const double gate = view.gatemarkdbfs();
        const historyentry* reading = view.readings().newest();
        const carrierreading* wall = reading ? &reading->sides[static_cast<std::size_t>(side)] : nullptr;
        const double start = thresholdcnrdb(view.thresholdposition());
        // The bar's height is the carrier level in both chains, but its colour follows what the
        // running chain acts on. In the CD-4 chain a loud carrier with a ratio below the blend's
        // start is therefore red, and so is the bar before the first block.
        const bool good = standard ? level > gate : wall != nullptr && wall->cnrdb >= start;

        painter.fillRect(bar, Qt::white);
        drawgrid(painter, bar, false);
        const double top = ydb(bar, level);
        // QRect's right() and bottom() name the last pixel inside, hence the added one. At -140
        // dBFS or less the top meets this lower edge and nothing is filled.
        painter.fillRect(QRectF(QPointF(bar.left(), top), QPointF(bar.right() + 1, bar.bottom() + 1)),
                         good ? QColor(40, 160, 60) : QColor(200, 60, 40));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawRect(bar.adjusted(0, 0, -1, -1));

        const double y = ydb(bar, gate);
        if (standard) {
            painter.setPen(QPen(Qt::black, 2));
            painter.drawLine(QPointF(bar.left() - 6, y), QPointF(bar.right() + 6, y));
            painter.setPen(palette().color(QPalette::WindowText));
        }

        const int textleft = bar.right() + 10;
        const int textwidth = width() - textleft - 2;
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRect(textleft, bar.top(), textwidth, 16), Qt::AlignLeft, QStringLiteral("Carrier"));
        painter.drawText(QRect(textleft, bar.top() + 16, textwidth, 16), Qt::AlignLeft, dbfstext(level));
        painter.setFont(font());
        if (standard) {
            const double margin = level - gate;
            // Silence is asked first, since a distance from the silence value would mean nothing.
            // A level of -40 against a gate of -46.5 reads "6.5 dB above gate".
            painter.drawText(QRect(textleft, bar.top() + 34, textwidth, 16), Qt::AlignLeft,
                             level <= audio::silencedbfs ? QStringLiteral("below the gate")
                             : margin >= 0 ? QStringLiteral("%1 dB above gate").arg(margin, 0, 'f', 1)
                                           : QStringLiteral("%1 dB below gate").arg(-margin, 0, 'f', 1));
            painter.drawText(QRect(textleft, qRound(y) - 8, textwidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("gate %1 dBFS").arg(gate, 0, 'f', 1));
            painter.drawText(QRect(textleft, bar.bottom() - 16, textwidth, 16), Qt::AlignLeft,
                             QStringLiteral("Gate open %1 %").arg(100.0 * view.gateshare(side), 0, 'f', 0));
            // The CD-4 texts below use the same places beside the bar, so they must not be drawn
            // as well.
            return;
        }
        // No block yet and a meter at its floor both read as "none"; the blend at the bottom shows
        // a dash only when no block has come.
        painter.drawText(QRect(textleft, bar.top() + 34, textwidth, 16), Qt::AlignLeft,
                         wall == nullptr || wall->cnrdb <= -199
                             ? QStringLiteral("carrier to noise: none")
                             : QStringLiteral("carrier to noise %1 dB").arg(wall->cnrdb, 0, 'f', 1));
        painter.drawText(QRect(textleft, bar.top() + 52, textwidth, 16), Qt::AlignLeft,
                         QStringLiteral("blend starts at %1 dB").arg(start, 0, 'f', 1));
        painter.drawText(QRect(textleft, bar.bottom() - 16, textwidth, 16), Qt::AlignLeft,
                         wall == nullptr ? QStringLiteral("Blend -")
                                         : QStringLiteral("Blend %1 %").arg(100.0 * wall->blend, 0, 'f', 0));
    }

    const carrierview& view;
    int side;
};

// With Qt::Window the view is a window of its own even though it has an owner, which still deletes
// it. The slot is held by reference and must outlive the view, whose destructor calls it.
carrierview::carrierview(audio::captureslot& slot, positionsfn positions, QWidget* owner)
    : QWidget(owner, Qt::Window), slot(slot), positions(std::move(positions))
{
    setObjectName(QStringLiteral("carrierview"));
    setWindowTitle(QStringLiteral("Zelvane - Carrier"));
    auto* layout = new QVBoxLayout(this);
    for (int side = 0; side < 2; ++side) {
        panels[static_cast<std::size_t>(side)] = new carrierpanel(*this, side, this);
        layout->addWidget(panels[static_cast<std::size_t>(side)], 1);
    }
    // Inside the constructor the plain name positions means the parameter, which has already been
    // moved from; this-> reaches the member. The callbacks run at paint time, so the meter shows
    // the settings of that moment.
    meter = new carrierreadings(
        history, [this] { return static_cast<double>(thresholdcnrdb(this->positions().threshold)); },
        [this] { return this->positions().standardchain; }, this);
    layout->addWidget(meter, 1);
    auto* bottom = new QHBoxLayout;
    forcebutton = new QToolButton(this);
    forcebutton->setObjectName(QStringLiteral("forcedifference"));
    forcebutton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Stays hidden until setforceaction supplies an action.
    forcebutton->setVisible(false);
    bottom->addWidget(forcebutton);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("carrierstatus"));
    bottom->addWidget(status, 1);
    layout->addLayout(bottom);
    showstatus();
    resize(800, 720);

    // Created but not started: followslot starts it once there is a reason to take blocks. It has
    // to exist before the first call of followslot.
    poll = new QTimer(this);
    poll->setInterval(pollmilliseconds);
    connect(poll, &QTimer::timeout, this, &carrierview::refresh);
}

carrierview::~carrierview()
{
    // The slot does not belong to the view, so the watch is ended here whatever the reason for it
    // was.
    slot.watch(false);
}

double carrierview::gatemarkdbfs() const
{
    // Threshold and gain come from one call, so the mark is not worked out from two different
    // moments.
    const gatepositions p = positions();
    return audio::carriergatedbfs(p.threshold, p.gain);
}

void carrierview::checkband()
{
    history.clear();
    // Armed before followslot, which asks whether the check is pending; the other way round a
    // hidden view would not start polling. The history is cleared first so that the plots do not
    // join two streams.
    startcheck.arm();
    followslot();
}

void carrierview::keepwatching(bool on)
{
    // Keeps blocks coming, and blocktaken with them, while the window is hidden.
    kept = on;
    followslot();
}

void carrierview::setforceaction(QAction* force)
{
    // The button takes its text, state and effect from the action. A null action hides it again.
    forcebutton->setDefaultAction(force);
    forcebutton->setVisible(force != nullptr);
}

void carrierview::followslot()
{
    // Three independent reasons to take blocks: someone sees the window, the start check has not
    // decided yet, or keepwatching asked for it. Polling ends when the last of them is gone.
    const bool wanted = isVisible() || startcheck.pending() || kept;
    slot.watch(wanted);
    // start() on a running timer would begin its interval again, so frequent calls could put off
    // the next poll.
    if (wanted && !poll->isActive())
        poll->start();
    else if (!wanted)
        poll->stop();
}

bool carrierview::refresh()
{
    // Most polls can find nothing new, as a block lasts five intervals; the state then stays as it
    // was and nothing is repainted.
    if (!slot.take())
        return false;
    const audio::capturedblock& taken = slot.latest();
    analyser.analyse(taken.capture());
    const double frames = static_cast<double>(taken.bytes / captureframebytes);
    // The part of the block during which the gate was open: 3000 of 12000 frames give 0.25, shown
    // as "Gate open 25 %". A block without frames gives 0 instead of a division by zero.
    for (std::size_t side = 0; side < 2; ++side)
        shares[side] = frames > 0 ? std::clamp(taken.openframes[side] / frames, 0.0, 1.0) : 0.0;
    xruns = taken.xruns;
    block = taken.number;
    // Done for hidden windows too, so a window opened later already plots the blocks taken
    // meanwhile. The block's length in seconds turns its click count into a rate.
    history.add(taken.number, taken.result.sides, frames / streamrate);

    // The first block that carries anything decides: content above 24 kHz
    // proves a full-rate stream, audio without it a band-limited one.
    const audio::bandverdict verdict = startcheck.judge(analyser.channels());
    if (verdict != audio::bandverdict::undecided) {
        // With the check decided, a reason to poll may be gone: a hidden view that nobody keeps
        // watching stops here. This block is still handled to the end.
        followslot();
        if (verdict == audio::bandverdict::bandlimited)
            Q_EMIT bandlimited();
    }
    if (isVisible()) {
        showstatus();
        for (carrierpanel* panel : panels)
            panel->update();
        meter->update();
    }
    // Emitted last, so that receivers find the spectra, shares and readings of this block in
    // place.
    Q_EMIT blocktaken();
    return true;
}

void carrierview::showstatus()
{
    // Both refresh and showclock come through here, so a new block keeps the clock text and a new
    // clock text keeps the counts.
    status->setText(QStringLiteral("Dropouts since Start: %1    Block %2    %3").arg(xruns).arg(block).arg(clock));
}

QString carrierview::clocktext(const audio::followstate& follow)
{
    // The sign is written separately and the number without it, so that a positive drift gets its
    // plus. A sure -12.34 reads "following -12.3 ppm", an unsure 120.4 "following about +120 ppm";
    // from 50 ppm on the decimal is dropped.
    if (!follow.following)
        return QStringLiteral("Clock: not following");
    // The rate played once it is sure, the first measurement ("about") until then.
    return QStringLiteral("Clock: following %1%2%3 ppm")
        .arg(follow.sure ? QString() : QStringLiteral("about "))
        .arg(follow.driftppm < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::abs(follow.driftppm), 0, 'f', std::abs(follow.driftppm) < 50 ? 1 : 0);
}

void carrierview::showclock(const audio::followstate& follow)
{
    const QString text = clocktext(follow);
    // Compares the rounded text, not the drift: going from 12.31 to 12.33 ppm leaves the label
    // alone.
    if (text == clock)
        return;
    clock = text;
    showstatus();
}

void carrierview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt has already set isVisible() when this event arrives, so followslot sees the new state.
    followslot();
}

void carrierview::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising also sends a hide event but leaves isVisible() true, so a minimised window goes
    // on taking blocks.
    followslot();
}

}  // namespace zelvane::ui
