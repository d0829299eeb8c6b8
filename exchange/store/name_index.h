#pragma once

#include "exchange/lookup.h"
#include "exchange/store/asset_cache.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The names of published decks as search reads them, kept in the database next to
// the decks: start-up reads none of them. Changes go into the caller's transaction.
// Each database looks names up its own way; what search answers is made here.
class NameIndex {
public:
    // Past how many names holding a run of the query the newest names are read first.
    static constexpr qint64 defaultFewNames = 4000;

    virtual ~NameIndex() = default;
    NameIndex(const NameIndex &) = delete;
    NameIndex &operator=(const NameIndex &) = delete;

    // What search answers for a deck, and the key its name is searched by; also for
    // tools that fill the tables in bulk.
    static QByteArray aliasOf(const QByteArray &deckId, qint64 serverId, const QString &name, const QString &owner);
    static QString nameKeyOf(const QString &name);

    // Enters the deck as the newest; gives its alias {"id", "serverId", "name", "publisher"},
    // and its entry to `entry`. SQLite gives a removed newest entry's number again.
    std::optional<QByteArray> enter(qint64 serverId, const QByteArray &deckId, const QString &name, const QString &owner,
                                    qint64 *entry = nullptr);
    // Takes the deck out, when it is in.
    bool remove(qint64 serverId);

    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes. Failed
    // when the database did: that is no answer, not an empty one.
    Lookup<QByteArray> search(const QString &query) const;

protected:
    // Beyond `fewNames` names holding a run of the query, the newest names are read
    // first, where a common query finds its matches.
    NameIndex(QSqlDatabase db, qint64 fewNames);

    // The entries matching the folded query that search may show, each list newest first.
    struct Matches {
        std::vector<qint64> exact, prefix, inner;
    };
    virtual std::optional<Matches> matches(const QByteArray &needle) const = 0;
    // The aliases of these entries, read from the database.
    virtual bool fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const = 0;
    // After the name's row is entered or before it is taken out: the runs of its key,
    // where the database does not keep them itself.
    virtual bool enterRuns(qint64 entry, const QByteArray &key) = 0;
    virtual bool removeRuns(qint64 entry, const QByteArray &key) = 0;

    // An alias read, for the next search to find without the database.
    void remember(qint64 entry, const QByteArray &alias) const { aliasCache_.insert(entry, alias); }

    QSqlDatabase db_;
    qint64 fewNames_;

private:
    // An entry's alias never changes: a deck published again is a new entry.
    mutable AssetCache aliasCache_;
};

// The index of the database's kind.
std::unique_ptr<NameIndex> makeNameIndex(QSqlDatabase db, qint64 fewNames = NameIndex::defaultFewNames);
