#include "database.h"

#include <QSqlError>

#include <cstdio>

namespace {

const char *const schema[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=FULL",
    "PRAGMA foreign_keys=ON",
    "CREATE TABLE IF NOT EXISTS decks ("
    " server_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " deck_id TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " owner TEXT NOT NULL,"
    " body BLOB NOT NULL,"
    " published INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS assets ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " deck INTEGER NOT NULL REFERENCES decks(server_id),"
    " filename TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " UNIQUE(deck, filename))",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " hash BLOB PRIMARY KEY,"
    " account TEXT NOT NULL,"
    " expires INTEGER NOT NULL)",
};

}  // namespace

Result<QSqlDatabase> openDatabase(const QString &dataDir)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("exchange"));
    db.setDatabaseName(dataDir + QStringLiteral("/exchange.sqlite"));
    if (!db.open())
        return Result<QSqlDatabase>::failure(db.lastError().text());
    for (const char *statement : schema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement)))
            return Result<QSqlDatabase>::failure(query.lastError().text());
    }
    return db;
}

QSqlQuery prepare(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        std::fprintf(stderr, "quennel-exchange: cannot prepare %s: %s\n", qPrintable(sql),
                     qPrintable(query.lastError().text()));
    return query;
}

bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "quennel-exchange: %s: %s\n", qPrintable(query.lastQuery()),
                 qPrintable(query.lastError().text()));
    return false;
}
