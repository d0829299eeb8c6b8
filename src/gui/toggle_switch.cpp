/*
 * Paints a two-state button by hand: QAbstractButton supplies the clicking and the checked state,
 * and paintEvent() turns that state into the track's colour and the thumb's place.
 */
#include "gui/toggle_switch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(const QColor &accent, QWidget *parent) : QAbstractButton(parent), accent_(accent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return {44, 24}; }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (!isEnabled())
        painter.setOpacity(0.4);

    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor trackColor = accent_;
    trackColor.setAlphaF(0.5);
    painter.setBrush(isChecked() ? trackColor : QColor(0xD0, 0xD0, 0xD0));
    painter.drawRoundedRect(track, radius, radius);

    constexpr qreal inset = 3;
    const qreal diameter = track.height() - 2 * inset;
    // At the hinted size of 44 by 24 the track runs from 1 to 43 and the thumb is 16 wide, so its
    // left edge is at 4 when off and at 43 - 3 - 16 = 24 when on.
    const qreal x = isChecked() ? track.right() - inset - diameter : track.left() + inset;
    painter.setBrush(accent_);
    painter.drawEllipse(QRectF(x, track.top() + inset, diameter, diameter));
}
