#pragma once

#include "core/records/result.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A database file from a package, opened read-only and as immutable: no journal, no
// lock, no write. Nothing in the file runs: triggers and views are off, its schema is
// not trusted, and an authorizer refuses every statement but reading the named tables.
class SafeSqlite {
public:
    static Result<std::shared_ptr<SafeSqlite>> open(const QString &path, const QSet<QString> &readableTables);
    ~SafeSqlite();
    SafeSqlite(const SafeSqlite &) = delete;
    SafeSqlite &operator=(const SafeSqlite &) = delete;

    // The names of the file's ordinary tables (a view does not count), or why the file cannot be read.
    Result<QSet<QString>> tableNames();
    // Runs the query and hands each row to visit, which gives false to stop with an error
    // it has set; gives the error.
    QString select(const QString &sql, const std::function<bool(sqlite3_stmt *)> &visit);

    static QString text(sqlite3_stmt *row, int column);
    static QByteArray blob(sqlite3_stmt *row, int column);
    static qint64 integer(sqlite3_stmt *row, int column);
    static qint64 size(sqlite3_stmt *row, int column);

private:
    SafeSqlite(sqlite3 *db, QSet<QString> tables) : db_(db), tables_(std::move(tables)) {}
    static int authorize(void *self, int action, const char *a, const char *b, const char *database, const char *inner);

    sqlite3 *db_;
    QSet<QString> tables_;
};
