/*
 * Works out the wait behind each grade button without changing the card, and words such waits
 * briefly. Every button starts from the same memory, so the results don't depend on each other.
 */
#include "core/scheduling/answer_preview.h"

#include "core/scheduling/spaced_review.h"

#include <algorithm>

namespace AnswerPreview {

QList<qint64> intervals(const QNCard &card, int buttons, qint64 nowMs, const Fsrs::Parameters &parameters)
{
    QList<qint64> waits;
    for (int position = 0; position < buttons; ++position) {
        // A card without progress is reviewed from a default memory.
        const Fsrs::Memory before = card.progress ? card.progress->memory : Fsrs::Memory{};
        const Fsrs::Memory after = Fsrs::review(before, SpacedReview::gradeFor(position, buttons), nowMs, parameters);
        waits.append(std::max<qint64>(0, SpacedReview::nextStudyTimeFor(after.due) - nowMs / 1000));
    }
    return waits;
}

QString waitText(qint64 seconds)
{
    constexpr qint64 minute = 60, hour = 60 * minute, day = 24 * hour;
    // Rounded to the nearest minute but at least one: 90 seconds give "2 min", 0 gives "1 min".
    if (seconds < hour)
        return QStringLiteral("%1 min").arg(std::max<qint64>(1, (seconds + minute / 2) / minute));
    if (seconds < day)
        return QStringLiteral("%1 h").arg((seconds + hour / 2) / hour);
    const double days = double(seconds) / double(day);
    if (days < 30)
        return QStringLiteral("%1 d").arg(qint64(days + 0.5));
    // Rounded by an average month: 45 days give "1 mo", 46 give "2 mo".
    if (days < 365)
        return QStringLiteral("%1 mo").arg(qint64(days / 30.4 + 0.5));
    return QStringLiteral("%1 y").arg(QString::number(days / 365.25, 'f', 1));
}

}  // namespace AnswerPreview
