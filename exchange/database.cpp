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
    " file TEXT,"
    " UNIQUE(deck, filename))",
    // An account's decks, for its quotas and for replacing a deck it publishes again.
    "CREATE INDEX IF NOT EXISTS decks_by_owner ON decks(owner, deck_id)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " hash BLOB PRIMARY KEY,"
    " account TEXT NOT NULL,"
    " expires INTEGER NOT NULL)",
};

// Asset rows name their file since a replacement is written under a new name; before
// that each file was named by its row number.
bool nameAssetFiles(const QSqlDatabase &db)
{
    QSqlQuery columns(db);
    if (!columns.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('assets') WHERE name = 'file'")))
        return false;
    if (columns.next())
        return true;
    // In one transaction: a row without its file name would lose its file at start-up.
    QSqlDatabase handle = db;
    if (!handle.transaction())
        return false;
    QSqlQuery alter(db);
    if (alter.exec(QStringLiteral("ALTER TABLE assets ADD COLUMN file TEXT"))
        && alter.exec(QStringLiteral("UPDATE assets SET file = CAST(id AS TEXT)")) && handle.commit())
        return true;
    handle.rollback();
    return false;
}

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
    if (!nameAssetFiles(db))
        return Result<QSqlDatabase>::failure(QStringLiteral("cannot add file names to the assets table"));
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
