#pragma once

#include "core/scheduling/fsrs_history.h"

#include <QJsonArray>

#include <random>

// Review logs of a made-up learner whose memory follows the weights given, answered
// with our own scheduler: cards start over the first year, each answer comes when the
// card is due or up to a quarter of its interval later, and recall is drawn from the
// chance the weights give. One log a card.
inline std::vector<std::vector<ReviewEntry>> simulateLogs(const std::array<double, 21> &w, quint64 seed, int answers)
{
    constexpr qint64 day = 86'400'000;
    const qint64 start = 19'000 * day;
    std::mt19937_64 random(seed);
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    const auto upTo = [&](qint64 n) { return std::uniform_int_distribution<qint64>(0, std::max<qint64>(0, n))(random); };
    Fsrs::Parameters parameters;
    parameters.w = w;
    std::vector<std::vector<ReviewEntry>> logs;
    int given = 0;
    while (given < answers) {
        Fsrs::Memory memory;
        std::vector<ReviewEntry> log;
        qint64 at = start + upTo(365) * day + 8 * 3'600'000 + upTo(10 * 3'600'000);
        while (given < answers && log.size() < 40 && at < start + 4 * 365 * day) {
            int grade;
            if (memory.state == Fsrs::CardState::New) {
                const int firsts[] = {1, 1, 2, 3, 3, 3, 3, 3, 3, 4};
                grade = firsts[upTo(9)];
            } else {
                const bool sameDay = at / day == memory.lastReview / day;
                const double recall = sameDay ? 0.85 : Fsrs::retrievability(memory, at, parameters);
                const int recalled[] = {2, 3, 3, 3, 3, 3, 3, 3, 4, 4};
                grade = chance(recall) ? recalled[upTo(9)] : 1;
            }
            log.push_back({at, Fsrs::Grade(grade), memory.state});
            memory = Fsrs::review(memory, Fsrs::Grade(grade), at, parameters);
            ++given;
            at = memory.due + upTo(memory.intervalDays / 4) * day + upTo(3'600'000);
        }
        logs.push_back(std::move(log));
    }
    return logs;
}

inline std::vector<Fsrs::History> simulateHistories(const std::array<double, 21> &w, quint64 seed, int answers)
{
    std::vector<Fsrs::History> histories;
    for (const std::vector<ReviewEntry> &log : simulateLogs(w, seed, answers))
        histories.push_back(Fsrs::historyOf(log));
    return histories;
}

// The predicted answers as the binding takes them: each with the answers before it.
inline QJsonArray bindingItems(const std::vector<Fsrs::History> &histories)
{
    QJsonArray items;
    for (const Fsrs::HistoryItem &item : Fsrs::predictedAnswers(histories)) {
        QJsonArray reviews;
        for (int i = 0; i <= item.step; ++i)
            reviews.append(QJsonArray{histories[item.card][i].grade, histories[item.card][i].days});
        items.append(reviews);
    }
    return items;
}
