#pragma once

#include "core/records/card.h"

#include <QList>
#include <QString>

// What each grade button would do to a card under spaced scheduling, shown on the
// buttons before the user answers.
namespace AnswerPreview {

// Seconds from now until the card is due again, for each of that many buttons from the left.
QList<qint64> intervals(const QNCard &card, int buttons, qint64 nowMs, const Fsrs::Parameters &parameters = {});
// A short text of a wait: "10 min", "3 h", "1 d", "8 d", "2 mo", "1.5 y".
QString waitText(qint64 seconds);

}  // namespace AnswerPreview
