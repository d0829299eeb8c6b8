#pragma once

#include "exchange/store/asset_cache.h"
#include "exchange/store/deck_store.h"
#include "exchange/store/name_index.h"

#include <QSqlError>
#include <QSqlQuery>

// What both databases do alike: the same tables read with the same statements.
class SqlDeckStore : public DeckStore {
public:
    Result<QByteArray> publish(const QString &owner, const QByteArray &deckId, const QString &name, const QByteArray &body,
                               qint64 now) override;
    Lookup<Usage> usage(const QString &owner) const override;
    Lookup<qint64> publishedBytes(const QString &owner, const QByteArray &deckId) const override;
    Lookup<qint64> assetBytes(qint64 serverId, const QString &filename) const override;
    Lookup<qint64> largestAsset(qint64 serverId) const override;
    Lookup<QByteArray> body(qint64 serverId) const override;
    Lookup<QString> owner(qint64 serverId) const override;
    Lookup<QByteArray> assetList(qint64 serverId, qint64 after) const override;
    Lookup<QByteArray> search(const QString &query) const override;

protected:
    explicit SqlDeckStore(QSqlDatabase db);

    // A deck's id or name as its column holds it.
    virtual QVariant textValue(const QByteArray &utf8) const = 0;
    // Takes the owner's turn among servers publishing for it, within the transaction.
    virtual bool lockOwner(const QString &owner) = 0;
    // Made by load(), or on first use: a store for one upload's transaction never searches.
    NameIndex &names() const;
    // What an added asset is answered with.
    static QByteArray assetAdded(qint64 id, const QString &filename);

    QSqlDatabase db_;

private:
    // By search entry: a deck published again is entered anew, so on PostgreSQL an
    // entry's body never changes; SQLite may give a new entry a removed one's number.
    mutable AssetCache bodyCache_;
    mutable std::unique_ptr<NameIndex> names_;
};

// After a query gave no row: there is none, unless reading the rows failed.
template<class T>
Lookup<T> noRow(const QSqlQuery &query)
{
    return query.lastError().isValid() ? Lookup<T>::failure() : Lookup<T>(std::nullopt);
}

// What was not found or could not be looked up, as a lookup of another kind.
template<class T, class U>
Lookup<T> missing(const Lookup<U> &lookup)
{
    return lookup.failed() ? Lookup<T>::failure() : Lookup<T>(std::nullopt);
}

// The first column of the query's one row as a number: nothing without a row.
Lookup<qint64> numberLookup(QSqlQuery &query);
