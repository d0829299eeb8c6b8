#include "core/scheduling/spaced_review.h"

#include <algorithm>

namespace SpacedReview {

Fsrs::Grade gradeFor(qint64 position, int buttons)
{
    using G = Fsrs::Grade;
    static constexpr G two[] = {G::Again, G::Good};
    static constexpr G three[] = {G::Again, G::Hard, G::Good};
    static constexpr G four[] = {G::Again, G::Hard, G::Good, G::Easy};
    const G *grades = buttons <= 2 ? two : buttons == 3 ? three : four;
    const qint64 last = std::clamp(buttons, 2, 4) - 1;
    return grades[std::clamp<qint64>(position, 0, last)];
}

void answer(QNCard &card, Fsrs::Grade grade, qint64 atMs, const Fsrs::Parameters &parameters)
{
    auto *next = card.progress ? new CardProgress(*card.progress) : new CardProgress;
    next->log.push_back({atMs, grade, next->memory.state});
    next->memory = Fsrs::review(next->memory, grade, atMs, parameters);
    card.nextStudyTime = nextStudyTimeFor(next->memory.due);
    card.progress = CardProgressPtr(next);
}

qint64 nextStudyTimeFor(qint64 dueMs)
{
    // A card is due once the present second is past nextStudyTime.
    const qint64 firstSecond = dueMs / 1000 + (dueMs % 1000 > 0 ? 1 : 0);
    return firstSecond - 1;
}

}  // namespace SpacedReview
