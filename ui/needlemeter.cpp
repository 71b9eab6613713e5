#include "needlemeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>

namespace zelvane::ui {

needlemeter::needlemeter(QWidget* parent) : QWidget(parent)
{
    // Everything is painted: nothing behind the meter needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void needlemeter::setprogress(int value)
{
    const int clamped = std::clamp(value, minvalue, maxvalue);
    if (clamped == shown)
        return;
    shown = clamped;
    update();
}

void needlemeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);

    // The half disc stands on the bottom edge, as large as the widget lets
    // it be; its centre and outline sit on pixel centres so they stay sharp.
    const QPointF centre(width() / 2.0, height() - 1.5);
    const double radius = std::min(width() / 2.0 - 1.5, height() - 3.0);
    const QRectF disc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawChord(disc, 0, 180 * 16);

    // 0 points left (180 degrees), 100 right (0 degrees), 50 straight up.
    const double fraction = double(shown - minvalue) / (maxvalue - minvalue);
    const double angle = std::numbers::pi * (1.0 - fraction);
    const QPointF tip(centre.x() + radius * std::cos(angle), centre.y() - radius * std::sin(angle));
    painter.drawLine(centre, tip);

    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(shown));
}

}  // namespace zelvane::ui
