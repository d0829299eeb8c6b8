#pragma once

#include "core/records/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A published deck as the exchange describes it in search results and in the
// answer to a publication.
struct DeckAlias {
    qint64 serverId = 0;  // the deck's number on the server
    QString name;

    // From the text of one JSON object: "id" a string (required, not kept),
    // "serverId" an integer, "name" a string. Any other type, or a missing member, fails.
    static Result<DeckAlias> fromJson(const QByteArray &json);
    // From the text of a JSON array of such objects, in order; one bad element fails the whole list.
    static Result<QList<DeckAlias>> listFromJson(const QByteArray &json);

    bool operator==(const DeckAlias &) const = default;
};
