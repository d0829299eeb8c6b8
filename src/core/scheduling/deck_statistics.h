#pragma once

#include "core/records/deck.h"
#include "core/rows/deck_rows.h"

#include <array>
#include <optional>

// What the statistics of a deck show: the cards due today and in the days after, and
// the answers given under spaced scheduling. Days are local calendar days.
struct DeckStatistics {
    static constexpr int days = 30;          // of the forecast, today first
    static constexpr int heatmapDays = 365;  // of the answers per day, today last
    static constexpr int trueRetentionDays = 30;
    static constexpr int matureDays = 21;  // a card answered after this long or longer is mature

    // The cards falling due on each day from today on; today's include those overdue
    // and, under spaced scheduling, the new cards a study would take today.
    std::array<qint64, days> dueOnDay{};
    qint64 dueNow = 0;  // what the deck list shows as the deck's cards to view

    qint64 reviewsToday = 0;
    qint64 answersToSeenCards = 0;  // answers to cards that had been answered before
    qint64 recalled = 0;            // of those, answers other than Again

    // Answers on each of the last heatmapDays days, the oldest first and today last.
    std::array<qint64, heatmapDays> answersOnDay{};

    // Answers to cards in review in the last trueRetentionDays days (today's included),
    // and how many were not Again.
    struct Recall {
        qint64 answers = 0;
        qint64 recalled = 0;
        std::optional<double> share() const;
    };
    Recall young;   // answered less than matureDays after the answer before
    Recall mature;  // answered matureDays or more after it

    qint64 dueToday() const { return dueOnDay[0]; }
    // The share of answers to cards seen before that were not Again; none without such answers.
    std::optional<double> retention() const;

    static DeckStatistics of(const Deck &deck, qint64 nowMs, DueRule rule);
};
