#pragma once

#include "exchange/store/name_index.h"

#include <QSqlError>
#include <QSqlQuery>

#include <span>

// Names in PostgreSQL: each name's runs of three bytes past its start as an array
// the server indexes and counts itself. A run of the query held by `fewNames` names
// at most is looked up and its names read whole; beyond, the newest `fewNames` names
// are read first, where a common query finds its matches.
class PostgresNameIndex : public NameIndex {
public:
    PostgresNameIndex(QSqlDatabase db, qint64 fewNames);

    // The tables as schema version 2 made them, and version 4's runs of three bytes.
    static std::span<const char *const> schema();
    static std::span<const char *const> runsSchema();

protected:
    std::optional<Matches> matches(const QByteArray &needle) const override;
    bool fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const override;
    // The server counts a name's runs with the name.
    bool enterRuns(qint64, const QByteArray &) override { return true; }
    bool removeRuns(qint64, const QByteArray &) override { return true; }

private:
    // The newest names holding the needle past their start, among those the query takes
    // `among` for: the runs they hold, or how many of the newest.
    std::optional<std::vector<qint64>> inner(QSqlQuery &query, const QVariant &among, const QByteArray &needle) const;

    // Prepared once: statements are run for every search.
    mutable QSqlQuery matches_, innerWithAll_, innerWithAny_, shortRuns_, innerNewest_, aliases_;
};
