#include "core/scheduling/deck_statistics.h"

#include "core/scheduling/calendar_days.h"
#include "core/scheduling/spaced_review.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 msPerDay = 86'400'000;

struct Walk {
    std::array<qint64, DeckStatistics::days + 1> dayStarts{};  // dayStarts[i]: start of day i after today
    // pastStarts[i]: start of day i of the heatmap; the last entry is the start of tomorrow.
    std::array<qint64, DeckStatistics::heatmapDays + 1> pastStarts{};
    qint64 retentionFrom = 0;
    bool spaced = false;
    qint64 todayStart = 0;
    qint64 nowSeconds = 0;
    qint64 fresh = 0;
    qint64 due = 0;         // cards the deck list counts as due now
    qint64 learnedDue = 0;  // of those, the cards answered before
    DeckStatistics stats;

    void visit(const QNCard &card)
    {
        const bool isNew = SpacedReview::isNew(card);
        const bool dueNow = card.canView(nowSeconds);
        due += dueNow;
        learnedDue += dueNow && !isNew;
        if (spaced && isNew) {
            ++fresh;
        } else {
            // Due from the second after nextStudyTime, as the deck list counts it.
            const qint64 dueMs = (card.nextStudyTime + 1) * 1000;
            const auto day = std::upper_bound(dayStarts.begin() + 1, dayStarts.end(), dueMs) - dayStarts.begin() - 1;
            if (day < DeckStatistics::days)
                ++stats.dueOnDay[size_t(day)];
        }
        if (!card.progress)
            return;
        const std::vector<ReviewEntry> &log = card.progress->log;
        for (size_t i = 0; i < log.size(); ++i) {
            const ReviewEntry &entry = log[i];
            stats.reviewsToday += entry.at >= todayStart && entry.at < dayStarts[1];  // none from a clock set back
            if (entry.stateBefore != Fsrs::CardState::New) {
                ++stats.answersToSeenCards;
                stats.recalled += entry.grade != Fsrs::Grade::Again;
            }
            countDay(entry, i == 0 ? nullptr : &log[i - 1]);
        }
    }

    void countDay(const ReviewEntry &entry, const ReviewEntry *before)
    {
        if (entry.at < pastStarts.front() || entry.at >= pastStarts.back())
            return;
        const auto day = std::upper_bound(pastStarts.begin(), pastStarts.end(), entry.at) - pastStarts.begin() - 1;
        ++stats.answersOnDay[size_t(day)];
        if (entry.stateBefore != Fsrs::CardState::Review || entry.at < retentionFrom)
            return;
        // The interval the card was answered after is the time since the answer before.
        const qint64 waited = before ? entry.at - before->at : 0;
        DeckStatistics::Recall &recall = waited >= DeckStatistics::matureDays * msPerDay ? stats.mature : stats.young;
        ++recall.answers;
        recall.recalled += entry.grade != Fsrs::Grade::Again;
    }
};

std::optional<double> shareOf(qint64 part, qint64 whole)
{
    if (whole == 0)
        return std::nullopt;
    return double(part) / double(whole);
}

}  // namespace

std::optional<double> DeckStatistics::Recall::share() const { return shareOf(recalled, answers); }

std::optional<double> DeckStatistics::retention() const { return shareOf(recalled, answersToSeenCards); }

DeckStatistics DeckStatistics::of(const Deck &deck, qint64 nowMs, DueRule rule)
{
    Walk walk;
    walk.spaced = rule.spaced;
    walk.todayStart = CalendarDays::startOfDay(nowMs);
    walk.nowSeconds = nowMs / 1000;
    // Everything before tomorrow is today's, overdue cards included.
    walk.dayStarts[0] = std::numeric_limits<qint64>::min();
    for (int i = 1; i <= days; ++i)
        walk.dayStarts[size_t(i)] = CalendarDays::startOfDayAfter(nowMs, i);
    for (int i = 0; i <= heatmapDays; ++i)
        walk.pastStarts[size_t(i)] = CalendarDays::startOfDayAfter(nowMs, i - heatmapDays + 1);
    walk.retentionFrom = walk.pastStarts[size_t(heatmapDays - trueRetentionDays)];
    for (const Item &item : *deck.list)
        forEachCard(item, [&walk](const QNCard &card) { walk.visit(card); });
    walk.stats.dueOnDay[0] += std::min(walk.fresh, rule.newLeft);
    walk.stats.dueNow = rule.toView(walk.due, walk.learnedDue, walk.fresh);
    return walk.stats;
}
