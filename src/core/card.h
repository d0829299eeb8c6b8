#pragma once

#include "item_id.h"
#include "result.h"

#include <QByteArray>

#include <memory>

// One flashcard. Faces are kept as UTF-8 markup: card text is most of a
// collection's memory, and the deck files hold it in that form.
class QNCard {
public:
    explicit QNCard(QByteArray front = {}, QByteArray back = {}, qint64 nextStudyTime = 0)
        : front(std::move(front)), back(std::move(back)), nextStudyTime(nextStudyTime), uniqueId(ItemId::generate())
    {
    }
    QNCard(QByteArray front, QByteArray back, qint64 nextStudyTime, ItemId id)
        : front(std::move(front)), back(std::move(back)), nextStudyTime(nextStudyTime), uniqueId(std::move(id))
    {
    }

    // Due once the present second is past nextStudyTime.
    bool canView(qint64 nowSeconds) const { return nextStudyTime < nowSeconds; }

    QByteArray toJson() const;
    // Reads a card object; a missing or null key keeps its default.
    static Result<QNCard> fromJson(const QByteArray &json);

    QByteArray front;
    QByteArray back;
    qint64 nextStudyTime = 0;  // seconds since the Unix epoch; kept in memory only
    ItemId uniqueId;
};

Q_DECLARE_TYPEINFO(QNCard, Q_RELOCATABLE_TYPE);

using CardPtr = std::shared_ptr<QNCard>;
