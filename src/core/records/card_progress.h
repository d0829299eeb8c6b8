#pragma once

#include "core/scheduling/fsrs.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <vector>

// One answer given to a card under spaced scheduling.
struct ReviewEntry {
    qint64 at = 0;  // milliseconds since the epoch
    Fsrs::Grade grade = Fsrs::Grade::Good;
    Fsrs::CardState stateBefore = Fsrs::CardState::New;

    friend bool operator==(const ReviewEntry &, const ReviewEntry &) = default;
};

// What spaced scheduling knows of a card. Never changed once shared: a review makes
// a new one, so a study copy or a write under way keeps the one it was given.
struct CardProgress : QSharedData {
    Fsrs::Memory memory;
    std::vector<ReviewEntry> log;  // oldest first
};

using CardProgressPtr = QExplicitlySharedDataPointer<const CardProgress>;
