/*
 * Makes a card from its stored faces on first access and returns that copy from then on.
 */
#include "study_copies.h"

const QNCard &StudyCopies::operator[](qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < faces_.size());
    auto made = made_.find(i);
    if (made == made_.end()) {
        const Faces &faces = faces_[i];
        made = made_.insert(i, QNCard(faces.front, faces.back, faces.nextStudyTime));
    }
    return *made;
}
