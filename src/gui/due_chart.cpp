/*
 * Paints one bar a day, scaled to the busiest day, working out every position from the widget's
 * size at each paint, so a resize leaves nothing to update. The counts are indexed by days from
 * today, the first being today's own. The constructor also writes the same numbers out as the
 * accessible description; it does so once, since the counts are not changed afterwards.
 */
#include "gui/due_chart.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

const QColor barColor(0x3F, 0x68, 0x36);
constexpr int labelEvery = 7;

}  // namespace

DueChart::DueChart(QList<qint64> counts, QDate today, QWidget *parent)
    : QWidget(parent), counts_(std::move(counts)), today_(today)
{
    setMinimumSize(300, 150);
    QStringList parts;
    for (int day = 0; day < int(counts_.size()); ++day)
        parts.append(QStringLiteral("%1: %2").arg(dayName(day)).arg(counts_[day]));
    // What the bars show, for screen readers.
    setAccessibleName(QStringLiteral("Cards due in the next %1 days").arg(counts_.size()));
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

// Carries the weekday too, for the accessible description; dayLabel() is the shorter form painted
// under the bars.
QString DueChart::dayName(int day) const
{
    if (day == 0)
        return QStringLiteral("Today");
    const QDate date = today_.addDays(day);
    return QLocale().dayName(date.dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ') + QLocale().toString(date, QStringLiteral("d MMM"));
}

QString DueChart::dayLabel(int day) const
{
    if (day == 0)
        return QStringLiteral("Today");
    return QLocale().toString(today_.addDays(day), QStringLiteral("d MMM"));
}

void DueChart::paintEvent(QPaintEvent *)
{
    // Without a day there is no slot width to divide by and no highest count to look up.
    if (counts_.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int textHeight = metrics.height();
    const int top = textHeight + 4;                // room for the counts
    const int bottom = height() - textHeight - 6;  // room for the days
    const int slots = int(counts_.size());
    const double slot = double(width()) / slots;
    // At least 1, so that days without a single card do not divide by zero.
    const qint64 highest = std::max<qint64>(1, *std::max_element(counts_.begin(), counts_.end()));
    const QColor text = palette().color(QPalette::WindowText);
    for (int day = 0; day < slots; ++day) {
        const qint64 count = counts_[day];
        // With 128 pixels between top and bottom and a highest count of 40, a day of 10 cards gets
        // a bar of 128 * 10 / 40 = 32 pixels.
        const double barHeight = double(bottom - top) * double(count) / double(highest);
        const QRectF bar(day * slot + slot * 0.15, bottom - barHeight, slot * 0.7, barHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barColor);
        painter.drawRoundedRect(bar, 2, 2);
        painter.setPen(text);
        // A count wider than its bar's slot would run into the next one: the highest alone is named then.
        const QString number = QLocale().toString(count);
        const bool fits = metrics.horizontalAdvance(number) <= slot;
        if (count > 0 && (fits || count == highest)) {
            const double textWidth = std::max<double>(slot, metrics.horizontalAdvance(number) + 2);
            // Centred on the slot but kept inside the widget: for the first day, a text 40 wide
            // over a slot of 20 would start at 10 - 20 = -10 and is moved to 0.
            const double left = std::clamp(day * slot + slot / 2 - textWidth / 2, 0.0, width() - textWidth);
            painter.drawText(QRectF(left, bar.top() - textHeight - 2, textWidth, textHeight), Qt::AlignCenter, number);
        }
        if (day % labelEvery == 0) {
            const QString label = dayLabel(day);
            const double labelWidth = metrics.horizontalAdvance(label) + 4;
            const double left = std::clamp(day * slot + slot / 2 - labelWidth / 2, 0.0, width() - labelWidth);
            painter.drawText(QRectF(left, bottom + 4, labelWidth, textHeight), Qt::AlignCenter, label);
        }
    }
}
