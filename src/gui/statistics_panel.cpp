/*
 * Counts a deck's statistics once and lays them out as a panel of text lines, a forecast chart, a
 * heatmap of answers, the row for fitting the weights and a Close button. The function that builds
 * the widgets owns copies of the statistics, the date and the deck's name, so it does not need the
 * deck any more. The session record and the settings are held by reference and must outlive the
 * panel.
 */
#include "gui/statistics_panel.h"

#include "core/scheduling/deck_statistics.h"
#include "gui/answers_heatmap.h"
#include "gui/due_chart.h"
#include "gui/editing_panel.h"
#include "gui/panel_controls.h"
#include "gui/session/session_data.h"
#include "gui/tool_text.h"
#include "gui/weights_fit_row.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace {

constexpr double panelWidth = 668;  // a year of days side by side

QLabel *line(const char *objectName, const QString &text)
{
    // QLabel guesses the format unless told, and a deck name containing tags would be drawn as
    // markup.
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);  // deck names come from anyone who shares a deck
    return label;
}

QString retentionText(const DeckStatistics &stats)
{
    // Without a value there is no percentage to show, so a sentence takes its place. Otherwise
    // 0.875 over 1240 answers reads, in an English locale, "Retention: 87.5% of 1,240 answers".
    const auto retention = stats.retention();
    if (!retention)
        return QStringLiteral("Retention: no answers to cards seen before yet");
    const QString answers = stats.answersToSeenCards == 1 ? QStringLiteral("%1 answer") : QStringLiteral("%1 answers");
    return QStringLiteral("Retention: %1% of ").arg(QLocale().toString(*retention * 100, 'f', 1))
           + answers.arg(QLocale().toString(stats.answersToSeenCards));
}

QString trueRetentionText(const DeckStatistics &stats)
{
    // A group without a share gets a dash, so it cannot be mistaken for 0%. With 0.9 for young
    // cards and no value for mature ones the line ends "young 90.0%, mature —".
    const auto share = [](const DeckStatistics::Recall &recall) {
        const auto value = recall.share();
        return value ? QLocale().toString(*value * 100, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
    };
    // All three texts go in through one arg call, which does not search inserted text for further
    // markers; the shares bring percent signs of their own. That overload takes strings only,
    // hence the conversion of the number of days.
    return QStringLiteral("True retention (%1 days): young %2, mature %3")
        .arg(QString::number(DeckStatistics::trueRetentionDays), share(stats.young), share(stats.mature));
}

template<size_t N>
QList<qint64> listOf(const std::array<qint64, N> &values)
{
    // Order and length are kept, so an index means the same day in the list as in the array.
    return QList<qint64>(values.begin(), values.end());
}

QWidget *closeRow(SessionData &sesD)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setStyleSheet(filledButtonStyle(QStringLiteral("#3F6836")));
    EditingPanel::markClose(close);
    // The button is the context of its own handler, so the connection ends with it when the panel
    // is removed.
    QObject::connect(close, &QPushButton::clicked, close, [&sesD] { removeOverlay(sesD); });
    layout->addWidget(close);
    return row;
}

}  // namespace

EditingPanel *statisticsPanel(SessionData &sesD, const Deck &deck, GlobalSettings &settings)
{
    // The clock is read once, and both the statistics and today's date come from that reading. Two
    // readings around midnight could count the cards for one day and label the charts with the
    // next.
    const qint64 now = sesD.treeManager.clock().nowMilliseconds();
    const DeckStatistics stats = DeckStatistics::of(deck, now, sesD.treeManager.dueRule());
    const QDate today = QDateTime::fromMSecsSinceEpoch(now).date();
    const QString name = deck.name;
    // The builder captures stats, today and name by value because it may outlive this call, whose
    // locals they are.
    return buildSizePanelSettings(
        [&sesD, &settings, stats, today, name](const SetPanelState &) {
            const QLocale locale;
            return QList<QWidget *>{
                new ToolText(QStringLiteral("Statistics")),
                line("statisticsDeck", name),
                line("dueNowText", QStringLiteral("Due now: %1").arg(locale.toString(stats.dueNow))),
                line("dueTodayText", QStringLiteral("Due today: %1").arg(locale.toString(stats.dueToday()))),
                line("reviewsTodayText", QStringLiteral("Reviews today: %1").arg(locale.toString(stats.reviewsToday))),
                line("retentionText", retentionText(stats)),
                line("trueRetentionText", trueRetentionText(stats)),
                new QLabel(QStringLiteral("Due in the next %1 days").arg(DeckStatistics::days)),
                [&] {
                    // The lambda is called on the spot: it gives a widget that also needs an
                    // object name its place in the list, which sets the order on the panel.
                    auto *chart = new DueChart(listOf(stats.dueOnDay), today);
                    chart->setObjectName(QStringLiteral("dueForecast"));
                    return chart;
                }(),
                new QLabel(QStringLiteral("Answers in the last year")),
                [&] {
                    auto *heatmap = new AnswersHeatmap(listOf(stats.answersOnDay), today);
                    heatmap->setObjectName(QStringLiteral("answersHeatmap"));
                    return heatmap;
                }(),
                new WeightsFitRow(sesD.treeManager, settings),
                closeRow(sesD),
            };
        },
        panelWidth);
}
