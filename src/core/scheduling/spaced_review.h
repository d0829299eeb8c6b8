#pragma once

#include "core/records/card.h"

// What an answer does to a card under spaced scheduling.
namespace SpacedReview {

// The grade of the button at that position, 0 at the left: with 2 buttons Again and
// Good, with 3 Again, Hard and Good, with 4 Again, Hard, Good and Easy.
Fsrs::Grade gradeFor(qint64 position, int buttons);

// Not yet answered under spaced scheduling.
inline bool isNew(const QNCard &card) { return !card.progress || card.progress->memory.state == Fsrs::CardState::New; }

// The card's memory, due time and log after the answer given at atMs.
void answer(QNCard &card, Fsrs::Grade grade, qint64 atMs, const Fsrs::Parameters &parameters = {});

// A card in review gets the due time the parameters give its memory: its last review
// plus their interval for its stability. Cards in (re)learning steps keep theirs.
// Whether anything changed.
bool reschedule(QNCard &card, const Fsrs::Parameters &parameters);

// The card's nextStudyTime for a due time in milliseconds: the card counts as due from
// the first whole second at or after it.
qint64 nextStudyTimeFor(qint64 dueMs);

}  // namespace SpacedReview
