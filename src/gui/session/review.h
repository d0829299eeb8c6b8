#pragma once

#include "core/records/fraction.h"
#include "core/settings/global_settings.h"
#include "gui/session/session_data.h"

// Days until a card is due again: base × (1 − grade) × −ln(0.95).
double calculateNextInterval(Fraction base, Fraction grade);

// Starts a study of every card under the deck; does nothing when it holds no card.
void startStudySession(SessionData &sesD, const Deck &deck);
// With advance, steps to the next card's front (or to the finished state after
// the last); otherwise refreshes the texts of the face that sesD.front names.
void updateCard(SessionData &sesD, const GlobalSettings &settings, bool advance);
// Records the pressed button, 0 at the left, then steps to the next card.
void gradeCard(SessionData &sesD, const GlobalSettings &settings, qint64 position);
// "Go back" after a study: the grades become the source cards' due times.
void endStudySession(SessionData &sesD);
// On quitting: the answers of a spaced study not yet ended are the cards' own
// already, and are kept like those of an ended one.
void keepAnswersOfUnendedStudy(SessionData &sesD);
