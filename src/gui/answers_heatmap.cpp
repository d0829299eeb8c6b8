/*
 * Draws daily answer counts as a grid of weeks and names the day under the mouse in a tooltip.
 * Everything is addressed by the index into counts_: place() turns an index into a column and row,
 * and indexAt() goes back from a point to an index. Both rely on firstRow_, set once in the
 * constructor. grid() measures the cells from the widget's present size and font on each call, so
 * painting and tooltips agree after a resize.
 */
#include "gui/answers_heatmap.h"

#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

const QColor accent(0x3F, 0x68, 0x36);
const QColor empty(0xE4, 0xE4, 0xE4);
// In pixels. The cells stop growing at this size, and sizeHint() asks for it.
constexpr int maxCell = 11;
constexpr double gap = 0.2;  // of a cell, between cells

// Four shades of the accent, by the share of the busiest day.
QColor shade(qint64 count, qint64 highest)
{
    if (count <= 0)
        return empty;
    // Rounded up, so a single answer already gets the lightest shade. With a busiest day of 10, a
    // count of 1 gives level 0 and alpha 0.3, 5 gives level 1, and 10 gives level 3 and full
    // colour.
    const int level = std::clamp(int(std::ceil(4.0 * double(count) / double(highest))) - 1, 0, 3);
    QColor color = accent;
    color.setAlphaF(0.3f + 0.7f * float(level) / 3.0f);
    return color;
}

}  // namespace

AnswersHeatmap::AnswersHeatmap(QList<qint64> counts, QDate today, QWidget *parent)
    : QWidget(parent), counts_(std::move(counts)), today_(today)
{
    const int firstDay = int(QLocale().firstDayOfWeek());
    // Qt numbers the days from Monday as 1 to Sunday as 7. With weeks starting on Sunday and a
    // first day that is a Wednesday, (3 - 7 + 7) % 7 puts it in row 3.
    firstRow_ = (dateOf(0).dayOfWeek() - firstDay + 7) % 7;
    setMinimumSize(300, 90);
    setMouseTracking(true);
    qint64 total = 0;
    int active = 0;
    int busiest = 0;
    for (int i = 0; i < counts_.size(); ++i) {
        total += counts_[i];
        active += counts_[i] > 0;
        // On a tie the earlier day stays the busiest.
        if (counts_[i] > counts_[busiest])
            busiest = i;
    }
    setAccessibleName(QStringLiteral("Answers per day in the last year"));
    const QString answers = total == 1 ? QStringLiteral("1 answer") : QStringLiteral("%1 answers").arg(QLocale().toString(total));
    const QString days = active == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(QLocale().toString(active));
    QString description = answers + QStringLiteral(" on ") + days;
    // Without answers busiest is still 0 and names no real peak; for an empty list there is not
    // even an entry to read.
    if (total > 0)
        description += QStringLiteral(", the most on %1: %2")
                           .arg(QLocale().toString(dateOf(busiest), QLocale::ShortFormat), QLocale().toString(counts_[busiest]));
    setAccessibleDescription(description);
}

QPoint AnswersHeatmap::place(int index) const
{
    // The first column starts with firstRow_ unused places. With firstRow_ 3, index 4 is slot 7:
    // column 1, row 0.
    const int slot = index + firstRow_;
    return {slot / 7, slot % 7};
}

AnswersHeatmap::Grid AnswersHeatmap::grid() const
{
    const QFontMetrics metrics = fontMetrics();
    const double left = metrics.horizontalAdvance(QLocale().dayName(1, QLocale::ShortFormat)) + 6;
    const double top = metrics.height() + 2;
    const int columns = place(int(counts_.size()) - 1).x() + 1;
    const double cell = std::min<double>({maxCell, (width() - left) / columns, (height() - top) / 7});
    // At least one pixel, even when the labels take up all the room: indexAt() divides by the
    // cell.
    return {left, top, std::max(1.0, cell)};
}

QSize AnswersHeatmap::sizeHint() const
{
    // The same margins as in grid(), so that at the hinted size a cell comes out at exactly
    // maxCell.
    const QFontMetrics metrics = fontMetrics();
    const int columns = place(int(counts_.size()) - 1).x() + 1;
    const int left = metrics.horizontalAdvance(QLocale().dayName(1, QLocale::ShortFormat)) + 6;
    return {left + columns * maxCell, metrics.height() + 2 + 7 * maxCell};
}

int AnswersHeatmap::indexAt(QPointF point) const
{
    const Grid g = grid();
    if (point.x() < g.left || point.y() < g.top)
        return -1;
    const int column = int((point.x() - g.left) / g.cell);
    const int row = int((point.y() - g.top) / g.cell);
    if (row >= 7)
        return -1;
    // The reverse of place(). The unused places before the first day come out negative and those
    // after today too high, and both give -1. The gap beside a square belongs to that square's
    // day.
    const int index = column * 7 + row - firstRow_;
    return index >= 0 && index < counts_.size() ? index : -1;
}

bool AnswersHeatmap::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = indexAt(help->pos());
        if (index < 0) {
            QToolTip::hideText();
        } else {
            const qint64 count = counts_[index];
            const QString answers = count == 1 ? QStringLiteral("1 answer") : QStringLiteral("%1 answers").arg(QLocale().toString(count));
            QToolTip::showText(help->globalPos(), QLocale().toString(dateOf(index), QLocale::ShortFormat) + QStringLiteral(": ") + answers,
                               this);
        }
        // Handled even where no day lies under the mouse, so the base class does not act on it as
        // well.
        return true;
    }
    return QWidget::event(event);
}

void AnswersHeatmap::paintEvent(QPaintEvent *)
{
    // Has to come before max_element, whose result for an empty list cannot be dereferenced.
    if (counts_.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Grid g = grid();
    const QFontMetrics metrics = fontMetrics();
    const qint64 highest = std::max<qint64>(1, *std::max_element(counts_.begin(), counts_.end()));
    // A cell of 11 gives a square of 8.8, the other 2.2 being the gap.
    const double size = g.cell * (1 - gap);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < counts_.size(); ++i) {
        const QPoint at = place(i);
        painter.setBrush(shade(counts_[i], highest));
        painter.drawRoundedRect(QRectF(g.left + at.x() * g.cell, g.top + at.y() * g.cell, size, size), 1.5, 1.5);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    // Every other day of the week on the left, and each month above the week it begins in.
    const int firstDay = int(QLocale().firstDayOfWeek());
    for (int row = 0; row < 7; row += 2) {
        // Shifts to a count from 0 for the modulo and back to Qt's 1 to 7: with firstDay 7, row 2
        // gives 2, a Tuesday.
        const int day = (firstDay - 1 + row) % 7 + 1;
        painter.drawText(QRectF(0, g.top + row * g.cell + size / 2 - metrics.height() / 2.0, g.left - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QLocale().dayName(day, QLocale::ShortFormat));
    }
    // Where the last month name ends, plus a little space; a name that would start before it is
    // left out instead of overlapping.
    double freeFrom = g.left;
    for (int i = 0; i < counts_.size(); ++i) {
        const QDate date = dateOf(i);
        // The first, partial month is named only when it has room.
        if (i == 0 ? date.daysInMonth() - date.day() < 21 : date.day() != 1)
            continue;
        const QString month = QLocale().monthName(date.month(), QLocale::ShortFormat);
        const double x = g.left + place(i).x() * g.cell;
        if (x < freeFrom)
            continue;
        // The point given is the baseline of the text, so the ascent puts the name at the top edge
        // of the widget.
        painter.drawText(QPointF(x, metrics.ascent()), month);
        freeFrom = x + metrics.horizontalAdvance(month) + 4;
    }
}
