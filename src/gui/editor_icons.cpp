/*
 * Draws toolbar pictures with QPainter on a transparent square and returns them as icons.
 * editorIcon() prepares the pixmap, the smoothing and a round-capped pen in the ink colour; draw()
 * then picks the shapes, and its helpers count on that pen and on logical coordinates from 0 to
 * 20. Nothing is cached, so each call draws anew.
 */
#include "gui/editor_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int side = 20;  // logical pixels; drawn at twice that for sharp screens

void drawLetter(QPainter &p, const QString &letter, bool bold, bool italic, bool underline)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(16);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    p.setFont(font);
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, letter);
}

void drawIndexed(QPainter &p, bool raised)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    p.setFont(font);
    p.drawText(QRectF(1, 2, 12, 16), Qt::AlignCenter, QStringLiteral("x"));
    font.setPixelSize(9);
    p.setFont(font);
    // The raised digit covers heights 1 to 10 and the lowered one 10 to 19, so both stay inside
    // the square.
    p.drawText(QRectF(12, raised ? 1 : 10, 7, 9), Qt::AlignCenter, QStringLiteral("2"));
}

void drawLines(QPainter &p, Qt::Alignment align)
{
    const double widths[] = {16, 10, 16, 12};
    for (int i = 0; i < 4; ++i) {
        const double w = widths[i];
        // Lines keep 2 pixels from either side. The one 10 wide starts at 2 when aligned left, at
        // 18 - 10 = 8 when aligned right and at (20 - 10) / 2 = 5 when centred; those 16 wide
        // start at 2 in all three.
        const double left = align == Qt::AlignLeft ? 2 : align == Qt::AlignRight ? 18 - w : (side - w) / 2;
        const double y = 4 + i * 4;
        p.drawLine(QPointF(left, y), QPointF(left + w, y));
    }
}

void draw(QPainter &p, EditorIcon which)
{
    // There is no default case: a value without a case of its own would leave the picture blank.
    switch (which) {
    case EditorIcon::Bold:
        return drawLetter(p, QStringLiteral("B"), true, false, false);
    case EditorIcon::Italic:
        return drawLetter(p, QStringLiteral("I"), false, true, false);
    case EditorIcon::Underline:
        return drawLetter(p, QStringLiteral("U"), false, false, true);
    case EditorIcon::Superscript:
        return drawIndexed(p, true);
    case EditorIcon::Subscript:
        return drawIndexed(p, false);
    case EditorIcon::CentredBox:
        // No brush is set, so this only outlines; the inner square has to take the ink from the
        // pen.
        p.drawRect(QRectF(2, 2, 16, 16));
        p.fillRect(QRectF(7, 7, 6, 6), p.pen().color());
        return;
    case EditorIcon::LineBreak:
        p.drawPolyline(QPolygonF({QPointF(7, 4), QPointF(13, 10), QPointF(7, 16)}));
        return;
    case EditorIcon::AlignLeft:
        return drawLines(p, Qt::AlignLeft);
    case EditorIcon::AlignCentre:
        return drawLines(p, Qt::AlignHCenter);
    case EditorIcon::AlignRight:
        return drawLines(p, Qt::AlignRight);
    case EditorIcon::Picture: {
        p.drawRoundedRect(QRectF(2, 4, 16, 12), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3, 15), QPointF(8, 9), QPointF(11, 12), QPointF(13, 10), QPointF(17, 15)}));
        p.drawEllipse(QPointF(14, 7.5), 1.3, 1.3);
        return;
    }
    case EditorIcon::SoundWave: {
        const double heights[] = {4, 10, 14, 8, 12, 6};
        for (int i = 0; i < 6; ++i) {
            // Six strokes from x = 3.5 to 3.5 + 5 * 2.6 = 16.5, each centred on height 10; the
            // tallest, 14, runs from 3 to 17.
            const double x = 3.5 + i * 2.6;
            p.drawLine(QPointF(x, 10 - heights[i] / 2), QPointF(x, 10 + heights[i] / 2));
        }
        return;
    }
    }
}

}  // namespace

QIcon editorIcon(EditorIcon which, const QColor &ink)
{
    QPixmap pixmap(side * 2, side * 2);
    // Must be set before the painter starts, which takes its scale from it: 20 logical pixels then
    // cover all 40 real ones.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(p, which);
    // The painter has to let go of the pixmap before the icon shares it.
    p.end();
    return QIcon(pixmap);
}
