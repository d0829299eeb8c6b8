#pragma once

#include "core/records/card_progress.h"
#include "core/records/item_id.h"
#include "core/records/result.h"

#include <QByteArray>

#include <memory>

// One flashcard. Faces are kept as UTF-8 markup: card text is most of a
// collection's memory, and the deck files hold it in that form.
class QNCard {
public:
    explicit QNCard(QByteArray front = {}, QByteArray back = {}, qint64 nextStudyTime = 0)
        : uniqueId(ItemId::generate()), front(std::move(front)), back(std::move(back)), nextStudyTime(nextStudyTime)
    {
    }
    QNCard(QByteArray front, QByteArray back, qint64 nextStudyTime, ItemId id)
        : uniqueId(std::move(id)), front(std::move(front)), back(std::move(back)), nextStudyTime(nextStudyTime)
    {
    }

    // Due once the present second is past nextStudyTime.
    bool canView(qint64 nowSeconds) const { return nextStudyTime < nowSeconds; }

    QByteArray toJson() const;
    // Reads a card object; a missing or null key keeps its default.
    static Result<QNCard> fromJson(const QByteArray &json);

    // First: a search by identifier reads it from every card, and nothing else.
    ItemId uniqueId;
    QByteArray front;
    QByteArray back;
    qint64 nextStudyTime = 0;  // seconds since the Unix epoch; kept in memory only
    CardProgressPtr progress;  // null until the card is first answered under spaced scheduling
};

Q_DECLARE_TYPEINFO(QNCard, Q_RELOCATABLE_TYPE);

using CardPtr = std::shared_ptr<QNCard>;
