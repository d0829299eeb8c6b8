#include "gui/due_chart.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

const QColor barColor(0x3F, 0x68, 0x36);

}  // namespace

DueChart::DueChart(const std::array<qint64, 7> &counts, QDate today, QWidget *parent)
    : QWidget(parent), counts_(counts), today_(today)
{
    setMinimumSize(280, 150);
    QStringList parts;
    for (int day = 0; day < int(counts_.size()); ++day)
        parts.append(QStringLiteral("%1: %2").arg(dayLabel(day)).arg(counts_[size_t(day)]));
    // What the bars show, for screen readers.
    setAccessibleName(QStringLiteral("Cards due in the next 7 days"));
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

QString DueChart::dayLabel(int day) const
{
    if (day == 0)
        return QStringLiteral("Today");
    return QLocale().dayName(today_.addDays(day).dayOfWeek(), QLocale::ShortFormat);
}

void DueChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int textHeight = metrics.height();
    const int top = textHeight + 4;                  // room for the counts
    const int bottom = height() - textHeight - 6;    // room for the days
    const int slots = int(counts_.size());
    const double slot = double(width()) / slots;
    const qint64 highest = std::max<qint64>(1, *std::max_element(counts_.begin(), counts_.end()));
    for (int day = 0; day < slots; ++day) {
        const qint64 count = counts_[size_t(day)];
        const double barHeight = double(bottom - top) * double(count) / double(highest);
        const QRectF bar(day * slot + slot * 0.2, bottom - barHeight, slot * 0.6, barHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barColor);
        painter.drawRoundedRect(bar, 3, 3);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRectF column(day * slot, 0, slot, height());
        painter.drawText(QRectF(column.left(), bar.top() - textHeight - 2, slot, textHeight), Qt::AlignCenter,
                         QLocale().toString(count));
        painter.drawText(QRectF(column.left(), bottom + 4, slot, textHeight), Qt::AlignCenter, dayLabel(day));
    }
}
