#pragma once

#include "exchange/store/name_index.h"

#include <QSqlError>
#include <QSqlQuery>

#include <span>

// Names in SQLite: each name's runs of three bytes past its start in a table of
// their own, counted per run, so that a query is looked up by its rarest run.
class SqliteNameIndex : public NameIndex {
public:
    SqliteNameIndex(QSqlDatabase db, qint64 fewNames);

    // The tables, for a database that has none yet, as schema version 2 made them.
    static std::span<const char *const> schema();
    // Enters the runs past the end of every name, as names entered before there were
    // any lack them.
    bool enterEndRuns();

protected:
    std::optional<Matches> matches(const QByteArray &needle) const override;
    bool fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const override;
    bool enterRuns(qint64 entry, const QByteArray &key) override;
    bool removeRuns(qint64 entry, const QByteArray &key) override;

private:
    // Prepared once: statements are run for every search.
    mutable QSqlQuery matches_, matchesShort_, shortByRuns_, aliases_;
};
