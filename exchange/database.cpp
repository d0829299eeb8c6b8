#include "database.h"

#include <QSqlError>

#include <cstdio>
#include <span>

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

// What each account keeps, kept by the database as rows change, so that a quota check
// reads one row rather than every deck of the account.
const char *const usageSchema[] = {
    "CREATE TABLE usage (owner TEXT PRIMARY KEY, decks INTEGER NOT NULL, bytes INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TRIGGER usage_deck_added AFTER INSERT ON decks BEGIN"
    " INSERT INTO usage (owner, decks, bytes) VALUES (NEW.owner, 1, LENGTH(NEW.body))"
    " ON CONFLICT(owner) DO UPDATE SET decks = decks + 1, bytes = bytes + excluded.bytes; END",
    "CREATE TRIGGER usage_deck_replaced AFTER UPDATE OF body ON decks BEGIN"
    " UPDATE usage SET bytes = bytes - LENGTH(OLD.body) + LENGTH(NEW.body) WHERE owner = NEW.owner; END",
    "CREATE TRIGGER usage_deck_removed AFTER DELETE ON decks BEGIN"
    " UPDATE usage SET decks = decks - 1, bytes = bytes - LENGTH(OLD.body) WHERE owner = OLD.owner; END",
    "CREATE TRIGGER usage_asset_added AFTER INSERT ON assets BEGIN"
    " UPDATE usage SET bytes = bytes + NEW.size WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_resized AFTER UPDATE OF size ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size + NEW.size"
    " WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_removed AFTER DELETE ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size WHERE owner = (SELECT owner FROM decks WHERE server_id = OLD.deck); END",
    // Data folders from before the table: counted once.
    "INSERT INTO usage (owner, decks, bytes) SELECT owner, COUNT(*), SUM(LENGTH(body)) FROM decks GROUP BY owner",
    "UPDATE usage SET bytes = bytes + (SELECT COALESCE(SUM(assets.size), 0) FROM assets"
    " JOIN decks ON assets.deck = decks.server_id WHERE decks.owner = usage.owner)",
};

// Runs the statements in one transaction unless `done` finds a row: a change to the
// schema of an existing data folder happens once, whole or not at all.
bool migrateOnce(const QSqlDatabase &db, const QString &done, std::span<const char *const> statements)
{
    QSqlQuery check(db);
    if (!check.exec(done))
        return false;
    if (check.next())
        return true;
    QSqlDatabase handle = db;
    if (!handle.transaction())
        return false;
    QSqlQuery query(db);
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement))) {
            std::fprintf(stderr, "quennel-exchange: %s: %s\n", statement, qPrintable(query.lastError().text()));
            handle.rollback();
            return false;
        }
    }
    return handle.commit();
}

// Asset rows name their file since a replacement is written under a new name; before
// that each file was named by its row number. Both at once: a row without its file name
// would lose its file at start-up.
const char *const assetFileNames[] = {
    "ALTER TABLE assets ADD COLUMN file TEXT",
    "UPDATE assets SET file = CAST(id AS TEXT)",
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
    if (!migrateOnce(db, QStringLiteral("SELECT 1 FROM pragma_table_info('assets') WHERE name = 'file'"), assetFileNames))
        return Result<QSqlDatabase>::failure(QStringLiteral("cannot add file names to the assets table"));
    // The count and the triggers together: no row may change in between.
    if (!migrateOnce(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'usage'"), usageSchema))
        return Result<QSqlDatabase>::failure(QStringLiteral("cannot count what each account keeps"));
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
