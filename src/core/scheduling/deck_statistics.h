#pragma once

#include "core/records/deck.h"
#include "core/rows/deck_rows.h"

#include <array>
#include <optional>

// What the statistics of a deck show: the cards due today and in the days after, and
// the answers given under spaced scheduling. Days are local calendar days.
struct DeckStatistics {
    static constexpr int days = 7;

    // The cards falling due on each day from today on; today's include those overdue
    // and, under spaced scheduling, the new cards a study would take today.
    std::array<qint64, days> dueOnDay{};
    qint64 dueNow = 0;  // what the deck list shows as the deck's cards to view

    qint64 reviewsToday = 0;
    qint64 answersToSeenCards = 0;  // answers to cards that had been answered before
    qint64 recalled = 0;            // of those, answers other than Again

    qint64 dueToday() const { return dueOnDay[0]; }
    // The share of answers to cards seen before that were not Again; none without such answers.
    std::optional<double> retention() const;

    static DeckStatistics of(const Deck &deck, qint64 nowMs, DueRule rule);
};
