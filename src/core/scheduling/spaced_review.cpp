/*
 * Applies answers and changed parameters to a card's spaced scheduling. Both ways of updating copy
 * the card's progress, change the copy and swap it in, so whoever holds the old progress never
 * sees it change. The due time in the memory and the card's nextStudyTime are always set together,
 * the second derived from the first.
 */
#include "core/scheduling/spaced_review.h"

#include <algorithm>

namespace SpacedReview {
namespace {

constexpr qint64 msPerDay = 86'400'000;

}  // namespace

Fsrs::Grade gradeFor(qint64 position, int buttons)
{
    using G = Fsrs::Grade;
    static constexpr G two[] = {G::Again, G::Good};
    static constexpr G three[] = {G::Again, G::Hard, G::Good};
    static constexpr G four[] = {G::Again, G::Hard, G::Good, G::Easy};
    // Out-of-range input is clamped: fewer than 2 buttons count as 2, more than 4 as 4, and
    // position 9 of 3 buttons gives Good.
    const G *grades = buttons <= 2 ? two : buttons == 3 ? three : four;
    const qint64 last = std::clamp(buttons, 2, 4) - 1;
    return grades[std::clamp<qint64>(position, 0, last)];
}

void answer(QNCard &card, Fsrs::Grade grade, qint64 atMs, const Fsrs::Parameters &parameters)
{
    auto *next = card.progress ? new CardProgress(*card.progress) : new CardProgress;
    // Must come before the review, as the log keeps the state the card was in when answered.
    next->log.push_back({atMs, grade, next->memory.state});
    next->memory = Fsrs::review(next->memory, grade, atMs, parameters);
    card.nextStudyTime = nextStudyTimeFor(next->memory.due);
    card.progress = CardProgressPtr(next);
}

bool reschedule(QNCard &card, const Fsrs::Parameters &parameters)
{
    if (!card.progress || card.progress->memory.state != Fsrs::CardState::Review)
        return false;
    const Fsrs::Memory &memory = card.progress->memory;
    const int days = Fsrs::intervalDays(memory.stability, parameters);
    // Counted from the last review, not from now, so a shorter interval can make the card due at
    // once.
    const qint64 due = memory.lastReview + days * msPerDay;
    const qint64 nextStudyTime = nextStudyTimeFor(due);
    if (memory.due == due && memory.intervalDays == days && card.nextStudyTime == nextStudyTime)
        return false;
    // A write under way may hold the old progress: it gets a new one.
    auto *next = new CardProgress(*card.progress);
    next->memory.due = due;
    next->memory.intervalDays = days;
    card.progress = CardProgressPtr(next);
    card.nextStudyTime = nextStudyTime;
    return true;
}

qint64 nextStudyTimeFor(qint64 dueMs)
{
    // A card is due once the present second is past nextStudyTime.
    const qint64 firstSecond = dueMs / 1000 + (dueMs % 1000 > 0 ? 1 : 0);
    return firstSecond - 1;
}

}  // namespace SpacedReview
