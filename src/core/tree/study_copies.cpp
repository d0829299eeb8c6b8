/*
 * Copies a tree card on first access and keeps it in a map whose references survive rehashing.
 */
#include "core/tree/study_copies.h"

const QNCard &StudyCopies::operator[](qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < sources_.size());
    auto made = made_.find(i);
    if (made == made_.end()) {
        const QNCard &source = *sources_[i];
        made = made_.try_emplace(i, source.front, source.back, source.nextStudyTime).first;
    }
    return made->second;
}
