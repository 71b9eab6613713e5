/*
 * Draws the whole panel afresh in a single paint event and keeps no state between paints. The
 * newest history entry fills the table and the verdict row, and the held entries together make the
 * two plots. Whether the standard chain runs is asked once at the start of a paint, so that the
 * table, the verdicts and the curves agree with one another. The history is held by reference and
 * must outlive the painting; whoever adds a block to it also has to call update(), because nothing
 * here watches it for changes.
 */
#include "carrierreadings.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace zelvane::ui {

namespace {

// The ends of the upper plot's scale. Ratios outside are drawn on the nearer edge, so a reading of
// -200 dB runs along the bottom line.
constexpr double cnrtopdb = 50.0;
constexpr double cnrbottomdb = 0.0;
constexpr int tablewidth = 330;
const QColor wallcolours[2] = {QColor(0, 70, 160), QColor(190, 40, 30)};

QString level(const carrierreading& r)
{
    // The meter's floor is -200 dB; comparing with -199 catches it without testing floating-point
    // values for equality.
    return r.leveldbfs <= -199 ? QStringLiteral("none") : QStringLiteral("%1 dBFS").arg(r.leveldbfs, 0, 'f', 1);
}

QString decibels(double db, bool read)
{
    // A dash says that no reading was made, while "none" below says that one was made and found no
    // power.
    if (!read)
        return QStringLiteral("-");
    return db <= -199 ? QStringLiteral("none") : QStringLiteral("%1 dB").arg(db, 0, 'f', 1);
}

}  // namespace

carrierreadings::carrierreadings(const carrierhistory& history, std::function<double()> blendstart,
                                 std::function<bool()> standardchain, QWidget* parent)
    : QWidget(parent), history(history), blendstart(std::move(blendstart)), standardchain(std::move(standardchain))
{
    setObjectName(QStringLiteral("carrierreadings"));
    // Qt does not erase the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle itself before it draws.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(640, 190);
}

QString carrierreadings::verdict(const carrierreading& r, bool standard)
{
    // Asked before the ratio, because a chain that reads no meter would otherwise pass for a wall
    // without a carrier. In the CD-4 chain a ratio of 2.9 dB gives "no carrier" and 3.0 dB gives
    // "carrier".
    if (standard)
        return QStringLiteral("not read (standard chain)");
    return nocarrier(r) ? QStringLiteral("no carrier") : QStringLiteral("carrier");
}

void carrierreadings::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QColor text = palette().color(QPalette::WindowText);
    const int line = QFontMetrics(font()).height() + 2;
    const historyentry* now = history.newest();
    const historyentry none{};
    // Before the first block an empty entry stands in, so that the loops below need no null test
    // for e; its values stay off the screen because read is false then.
    const historyentry& e = now ? *now : none;
    // A missing callback counts as the CD-4 chain.
    const bool standard = standardchain && standardchain();

    // The table: one row per reading, one column per wall.
    QFont bold = font();
    bold.setBold(true);
    const int col[3] = {6, 140, 235};
    painter.setPen(text);
    painter.setFont(bold);
    painter.drawText(QPoint(col[0], line), QStringLiteral("Carrier meter"));
    painter.drawText(QPoint(col[1], line), QStringLiteral("Left wall"));
    painter.drawText(QPoint(col[2], line), QStringLiteral("Right wall"));
    painter.setFont(font());
    const QString rows[] = {QStringLiteral("Carrier level"), QStringLiteral("Carrier to noise"),
                            QStringLiteral("Other wall's carrier"), QStringLiteral("Clicks"),
                            QStringLiteral("Blend (CD-4)")};
    for (int row = 0; row < 5; ++row) {
        const int y = line * (row + 2);
        painter.setPen(text);
        painter.drawText(QPoint(col[0], y), rows[row]);
        for (std::size_t side = 0; side < 2; ++side) {
            const carrierreading& r = e.sides[side];
            const bool read = now != nullptr && !standard;
            QString value;
            switch (row) {
            case 0: value = read ? level(r) : QStringLiteral("-"); break;
            case 1: value = decibels(r.cnrdb, read); break;
            case 2: value = decibels(r.crosstalkdb, read); break;
            case 3: value = read ? QStringLiteral("%1 /s").arg(e.clickspersecond[side], 0, 'f', 1) : QStringLiteral("-"); break;
            default: value = read ? QStringLiteral("%1 %").arg(100.0 * r.blend, 0, 'f', 0) : QStringLiteral("-"); break;
            }
            painter.setPen(wallcolours[side]);
            painter.drawText(QPoint(col[side + 1], y), value);
        }
    }
    const int verdictrow = line * 7 + 4;
    painter.setFont(bold);
    if (standard) {
        painter.setPen(text);
        painter.drawText(QPoint(col[0], verdictrow), QStringLiteral("The standard chain reads no carrier meter"));
        painter.setFont(font());
        painter.drawText(QPoint(col[0], verdictrow + line),
                         QStringLiteral("(its gate opens on the carrier level, above)"));
    }
    for (std::size_t side = 0; side < 2 && !standard; ++side) {
        const carrierreading& r = e.sides[side];
        // Red needs a block that was really read; with no stream the empty entry must not raise a
        // warning.
        const bool missing = now != nullptr && !standard && nocarrier(r);
        painter.setPen(missing ? QColor(200, 0, 0) : wallcolours[side]);
        painter.drawText(QPoint(col[side + 1], verdictrow), now ? verdict(r, standard) : QStringLiteral("no stream"));
    }
    painter.setFont(font());

    // The plots: the last 30 s, the newest block at the right edge.
    const int left = tablewidth + 40;
    // The 40 pixels before the plots hold the scale labels. At the minimum width of 640 the plots
    // start at 370 and are 262 pixels wide, a little over 2 pixels per block.
    const int plotwidth = width() - left - 8;
    const int plotheight = (height() - 3 * line) / 2;
    const QRect cnrplot(left, line, plotwidth, plotheight);
    const QRect blendplot(left, cnrplot.bottom() + line + 4, plotwidth, plotheight);
    for (const QRect& plot : {cnrplot, blendplot})
        painter.fillRect(plot, Qt::white);
    // The time axis has 120 fixed slots and a block sits in the middle of its slot. With 30 blocks
    // held the oldest lands at 90.5/120 of the width and the newest at 119.5/120, so a short
    // history grows leftwards from the right edge.
    auto x = [&](std::size_t i) {
        return cnrplot.left() + (static_cast<double>(historyblocks - history.size() + i) + 0.5) * plotwidth /
                                    static_cast<double>(historyblocks);
    };
    auto ycnr = [&](double db) {
        // Without the clamp a reading of -200 dB would draw far below the plot, across the blend
        // plot. Within the scale 50 dB is the top, 25 dB the middle and 0 dB the bottom.
        const double c = std::clamp(db, cnrbottomdb, cnrtopdb);
        return cnrplot.top() + (cnrtopdb - c) / (cnrtopdb - cnrbottomdb) * cnrplot.height();
    };
    auto yblend = [&](double w) { return blendplot.top() + (1.0 - std::clamp(w, 0.0, 1.0)) * blendplot.height(); };

    // Grid and scales.
    painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
    for (double db = cnrbottomdb; db <= cnrtopdb; db += 10) {
        painter.drawLine(QPointF(cnrplot.left(), ycnr(db)), QPointF(cnrplot.right(), ycnr(db)));
        // The labels need a solid text pen; save and restore bring the dotted grid pen back for
        // the next line.
        painter.save();
        painter.setPen(text);
        painter.drawText(QRectF(left - 34, ycnr(db) - 8, 30, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(db, 'f', 0));
        painter.restore();
    }
    for (double w : {0.0, 0.5, 1.0}) {
        painter.drawLine(QPointF(blendplot.left(), yblend(w)), QPointF(blendplot.right(), yblend(w)));
        painter.save();
        painter.setPen(text);
        painter.drawText(QRectF(left - 40, yblend(w) - 8, 36, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 %").arg(100 * w, 0, 'f', 0));
        painter.restore();
    }
    painter.setPen(text);
    painter.drawText(QRect(cnrplot.left() + 4, cnrplot.top(), plotwidth, line), Qt::AlignLeft,
                     QStringLiteral("Carrier to noise, dB (last 30 s)"));
    painter.drawText(QRect(blendplot.left() + 4, blendplot.top(), plotwidth, line), Qt::AlignLeft,
                     QStringLiteral("Blend, with clicks marked below"));

    // Where the blend starts.
    if (!standard) {
        // Asked at each paint, so a moved threshold shows at the next one. A start outside 0 to 50
        // dB is drawn on the plot's edge.
        const double start = blendstart ? blendstart() : 0.0;
        painter.setPen(QPen(QColor(230, 140, 0), 1, Qt::DashLine));
        painter.drawLine(QPointF(cnrplot.left(), ycnr(start)), QPointF(cnrplot.right(), ycnr(start)));
    }

    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t side = 0; side < 2; ++side) {
        QPainterPath cnr, blend;
        bool any = false;
        // In the standard chain both paths stay empty and no curve is drawn. A single held block
        // gives a path with a start but no line, so a curve appears from the second block on.
        for (std::size_t i = 0; i < history.size() && !standard; ++i) {
            const carrierreading& r = history.at(i).sides[side];
            const QPointF pc(x(i), ycnr(r.cnrdb)), pb(x(i), yblend(r.blend));
            if (!any) {
                cnr.moveTo(pc);
                blend.moveTo(pb);
            } else {
                cnr.lineTo(pc);
                blend.lineTo(pb);
            }
            any = true;
        }
        painter.setPen(QPen(wallcolours[side], 1.5));
        painter.drawPath(cnr);
        painter.drawPath(blend);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Clicks: a tick per block under the blend plot, as tall as its rate
    // (20 a second fills it), the left wall's above the right's.
    for (std::size_t i = 0; i < history.size(); ++i)
        for (std::size_t side = 0; side < 2; ++side) {
            const double rate = history.at(i).clickspersecond[side];
            if (rate <= 0)
                continue;
            // With a line of 18 pixels a full tick is 8 high, and 10 clicks a second draw 4. The
            // pixel taken off keeps the right wall's ticks apart from the left's baseline, half a
            // line above its own.
            const double h = std::min(rate / 20.0, 1.0) * (line / 2.0 - 1);
            const double base = blendplot.bottom() + (side == 0 ? line / 2.0 : line);
            painter.setPen(wallcolours[side]);
            painter.drawLine(QPointF(x(i), base), QPointF(x(i), base - h));
        }
    painter.setPen(text);
    for (const QRect& plot : {cnrplot, blendplot})
        painter.drawRect(plot.adjusted(0, 0, -1, -1));
}

}  // namespace zelvane::ui
