#pragma once

#include "asset_cache.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// The names of published decks as search reads them, kept in the database next to
// the decks: start-up reads none of them. Changes go into the caller's transaction.
class NameIndex {
public:
    // On PostgreSQL, a run of the query held by `fewNames` names at most is looked up
    // and its names read whole; beyond, the newest `fewNames` names are read first, where
    // a common query finds its matches.
    explicit NameIndex(QSqlDatabase db, qint64 fewNames = 4000);

    // The tables, for a database that has none yet, as schema version 2 made them.
    static std::span<const char *const> schemaFor(const QSqlDatabase &db);
    // Version 4 on PostgreSQL: names searched by their runs of three bytes, as on SQLite.
    static std::span<const char *const> postgresRunsSchema();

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
    // On SQLite, enters the runs past the end of every name, as names entered before
    // there were any lack them.
    bool enterEndRuns();

    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes. Nothing
    // when the database failed: that is no answer, not an empty one.
    std::optional<QByteArray> search(const QString &query) const;

private:
    // The entries matching the folded query that search may show, each list newest first.
    struct Matches {
        std::vector<qint64> exact, prefix, inner;
    };
    std::optional<Matches> sqliteMatches(const QByteArray &needle) const;
    std::optional<Matches> postgresMatches(const QByteArray &needle) const;
    // The newest names holding the needle past their start, among those the query takes
    // `among` for: the runs they hold, or how many of the newest.
    std::optional<std::vector<qint64>> postgresInner(QSqlQuery &query, const QVariant &among, const QByteArray &needle) const;
    // SQLite's runs of the name entered.
    bool enterRuns(qint64 entry, const QByteArray &key);
    // The aliases of these entries, each read once from the database.
    bool fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const;

    QSqlDatabase db_;
    bool postgres_;
    qint64 fewNames_;
    // Prepared once: statements are run for every search.
    mutable QSqlQuery matches_, matchesShort_, shortByRuns_, innerWithAll_, innerWithAny_, shortRuns_, innerNewest_, aliases_;
    // An entry's alias never changes: a deck published again is a new entry.
    mutable AssetCache aliasCache_;
};
