/*
 * Opens an SQLite file and runs queries on it under an authorizer that allows only SELECT and
 * reads of sqlite_master and the tables named at opening. open() sets up the connection; select()
 * then prepares a query, steps through it and hands the rows to a callback, as tableNames() does.
 * The static column helpers work on the row that callback is given. select() reports errors as
 * text, an empty string meaning success.
 */
#include "interop/safe_sqlite.h"

#include <QUrl>

#include <sqlite3.h>

Result<std::shared_ptr<SafeSqlite>> SafeSqlite::open(const QString &path, const QSet<QString> &readableTables)
{
    using R = Result<std::shared_ptr<SafeSqlite>>;
    // Percent-encoding keeps a ? or # in the path from ending it: a?b becomes a%3Fb. An immutable
    // file is read without locks or change checks, so it must not change while open.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    sqlite3 *db = nullptr;
    // With NOMUTEX, two threads must not use the connection at once.
    const int opened = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before the result is checked, because SQLite usually gives a handle even on failure:
    // its message is still needed, and the destructor then closes it.
    std::shared_ptr<SafeSqlite> safe(new SafeSqlite(db, readableTables));
    if (opened != SQLITE_OK)
        return R::failure(QStringLiteral("its collection cannot be opened (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        return R::failure(QStringLiteral("its collection cannot be opened (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    sqlite3_set_authorizer(db, &SafeSqlite::authorize, safe.get());
    return safe;
}

SafeSqlite::~SafeSqlite() { sqlite3_close_v2(db_); }

// SQLite calls this while preparing a statement, so a refusal makes select() fail before any row
// is visited.
int SafeSqlite::authorize(void *self, int action, const char *a, const char *, const char *, const char *inner)
{
    // Anything reached through a view or a trigger is refused, whatever it does.
    if (inner)
        return SQLITE_DENY;
    const auto &tables = static_cast<SafeSqlite *>(self)->tables_;
    switch (action) {
    case SQLITE_SELECT:
        return SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(a);
        return tables.contains(table) || table == QLatin1String("sqlite_master") ? SQLITE_OK : SQLITE_DENY;
    }
    // This also refuses calls to SQL functions, such as count().
    default:
        return SQLITE_DENY;
    }
}

Result<QSet<QString>> SafeSqlite::tableNames()
{
    QSet<QString> names;
    const QString sql = QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (QString error = select(sql, [&](sqlite3_stmt *row) {
            names.insert(text(row, 0));
            return true;
        });
        !error.isEmpty())
        return Result<QSet<QString>>::failure(error);
    return names;
}

QString SafeSqlite::select(const QString &sql, const std::function<bool(sqlite3_stmt *)> &visit)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &raw, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_finalize(raw);
        return QStringLiteral("its collection cannot be read (%1)").arg(why);
    }
    // Finalizes the statement on every return below, also when the visitor stops early.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return QString();
        if (step != SQLITE_ROW)
            return QStringLiteral("its collection cannot be read (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db_)));
        if (!visit(raw))
            return QStringLiteral("stopped");
    }
}

QString SafeSqlite::text(sqlite3_stmt *row, int column)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
    // The byte count must be taken after the text call, which may convert the value. A NULL column
    // gives a null pointer and length 0, hence an empty string.
    return QString::fromUtf8(data, sqlite3_column_bytes(row, column));
}

QByteArray SafeSqlite::blob(sqlite3_stmt *row, int column)
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(row, column));
    return QByteArray(data, sqlite3_column_bytes(row, column));
}

qint64 SafeSqlite::integer(sqlite3_stmt *row, int column) { return sqlite3_column_int64(row, column); }

// Gives the length without copying the value, so a visitor can check it before calling text() or
// blob().
qint64 SafeSqlite::size(sqlite3_stmt *row, int column) { return sqlite3_column_bytes(row, column); }
