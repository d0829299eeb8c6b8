#include "database.h"

#include "name_index.h"

#include <QSqlError>

#include <cstdio>
#include <iterator>
#include <optional>
#include <span>

namespace {

const char *const settings[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=FULL",
    "PRAGMA foreign_keys=ON",
};

const char *const schema[] = {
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

bool execAll(const QSqlDatabase &db, std::span<const char *const> statements, QString &error)
{
    QSqlQuery query(db);
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement))) {
            error = QStringLiteral("%1: %2").arg(QLatin1String(statement), query.lastError().text());
            return false;
        }
    }
    return true;
}

// Whether the query finds a row.
std::optional<bool> found(const QSqlDatabase &db, const QString &sql, QString &error)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        error = query.lastError().text();
        return std::nullopt;
    }
    return query.next();
}

// Asset rows name their file since a replacement is written under a new name; before
// that each file was named by its row number. Both at once: a row without its file name
// would lose its file at start-up.
const char *const assetFileNames[] = {
    "ALTER TABLE assets ADD COLUMN file TEXT",
    "UPDATE assets SET file = CAST(id AS TEXT)",
};

// Version 1 is the schema from before versions were recorded. A folder without a
// version holds it already, or an older form of it, which this completes.
bool toVersion1(const QSqlDatabase &db, QString &error)
{
    if (!execAll(db, schema, error))
        return false;
    const auto hasFileNames = found(db, QStringLiteral("SELECT 1 FROM pragma_table_info('assets') WHERE name = 'file'"), error);
    if (!hasFileNames || (!*hasFileNames && !execAll(db, assetFileNames, error)))
        return false;
    // The count and the triggers together: no row may change in between.
    const auto hasUsage = found(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'usage'"), error);
    return hasUsage && (*hasUsage || execAll(db, usageSchema, error));
}

// Names are searched in the database rather than read into memory at every start.
bool toVersion2(const QSqlDatabase &db, QString &error)
{
    if (!execAll(db, NameIndex::schema, error))
        return false;
    QSqlQuery decks(db);
    decks.setForwardOnly(true);
    // The order in which start-up used to read them, which search took as publication order.
    if (!decks.exec(QStringLiteral("SELECT server_id, deck_id, name, owner FROM decks ORDER BY published, server_id"))) {
        error = decks.lastError().text();
        return false;
    }
    NameIndex names(db);
    while (decks.next()) {
        const qint64 serverId = decks.value(0).toLongLong();
        if (!names.enter(serverId, decks.value(1).toByteArray(), decks.value(2).toString(), decks.value(3).toString())) {
            error = QStringLiteral("cannot enter the name of deck %1 for search").arg(serverId);
            return false;
        }
    }
    return true;
}

using Step = bool (*)(const QSqlDatabase &db, QString &error);
// Step i takes a database of version i to version i + 1; a step, once released, is
// never changed: data folders out there went through it as it was.
const Step steps[] = {toVersion1, toVersion2};

// The version the database records; 0 when it records none.
std::optional<int> storedVersion(const QSqlDatabase &db, QString &error)
{
    const auto versioned = found(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"), error);
    if (!versioned)
        return std::nullopt;
    if (!*versioned)
        return 0;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        error = query.lastError().text();
        return std::nullopt;
    }
    if (!query.next()) {
        error = QStringLiteral("the schema_version table is empty");
        return std::nullopt;
    }
    return query.value(0).toInt();
}

// Runs the step and records the version it makes, in one transaction: a step that fails
// leaves the database as it was before it.
bool runStep(QSqlDatabase &db, int from, QString &error)
{
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    const char *const record[] = {
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
        "DELETE FROM schema_version",
    };
    QSqlQuery query(db);
    bool done = steps[from](db, error) && execAll(db, record, error)
        && query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
    if (done) {
        query.addBindValue(from + 1);
        done = query.exec();
    }
    if (done && !db.commit())
        done = false;
    if (!done) {
        if (error.isEmpty())
            error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
        db.rollback();
    }
    return done;
}

}  // namespace

int schemaVersion() { return int(std::size(steps)); }

Result<QSqlDatabase> openDatabase(const QString &dataDir)
{
    using R = Result<QSqlDatabase>;
    const QString path = dataDir + QStringLiteral("/exchange.sqlite");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("exchange"));
    db.setDatabaseName(path);
    if (!db.open())
        return R::failure(db.lastError().text());
    QString error;
    // Read before anything is written: a newer program's database is left untouched.
    const auto version = storedVersion(db, error);
    if (!version)
        return R::failure(QStringLiteral("cannot read the schema version of %1: %2").arg(path, error));
    if (*version > schemaVersion() || *version < 0) {
        return R::failure(QStringLiteral("%1 has schema version %2, and this quennel-exchange knows versions up to %3; "
                                         "it was left as it is: run the quennel-exchange that wrote it, or a newer one")
                              .arg(path)
                              .arg(*version)
                              .arg(schemaVersion()));
    }
    if (!execAll(db, settings, error))
        return R::failure(error);
    for (int from = *version; from < schemaVersion(); ++from) {
        if (!runStep(db, from, error)) {
            return R::failure(QStringLiteral("cannot upgrade %1 from schema version %2 to %3: %4; "
                                             "the database is as it was before that step")
                                  .arg(path)
                                  .arg(from)
                                  .arg(from + 1)
                                  .arg(error));
        }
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
