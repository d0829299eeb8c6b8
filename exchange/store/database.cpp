#include "exchange/store/database.h"

#include "exchange/exchange_limits.h"
#include "exchange/store/postgres_name_index.h"
#include "exchange/store/sqlite_name_index.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <iterator>
#include <optional>
#include <span>

#include <libpq-fe.h>
#include <utility>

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
template<class Index>
bool toVersion2(const QSqlDatabase &db, QString &error)
{
    if (!execAll(db, Index::schema(), error))
        return false;
    QSqlQuery decks(db);
    decks.setForwardOnly(true);
    // The order in which start-up used to read them, which search took as publication order.
    if (!decks.exec(QStringLiteral("SELECT server_id, deck_id, name, owner FROM decks ORDER BY published, server_id"))) {
        error = decks.lastError().text();
        return false;
    }
    // Made with the first deck: PostgreSQL has none here, and the statements of a later
    // version would not prepare on this one's tables.
    std::optional<Index> names;
    while (decks.next()) {
        const qint64 serverId = decks.value(0).toLongLong();
        if (!names)
            names.emplace(db, NameIndex::defaultFewNames);
        if (!names->enter(serverId, decks.value(1).toByteArray(), decks.value(2).toString(), decks.value(3).toString())) {
            error = QStringLiteral("cannot enter the name of deck %1 for search").arg(serverId);
            return false;
        }
    }
    return true;
}

// Used ID tokens and the development provider's codes are kept with the rest, so
// that every server sharing the database knows them. Folders from before this step
// made the first table outside the steps.
const char *const signInSchema[] = {
    "CREATE TABLE IF NOT EXISTS spent_id_tokens (fingerprint BLOB PRIMARY KEY, expires INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS spent_id_tokens_expires ON spent_id_tokens (expires)",
    // A code is kept as its SHA-256 only: the table alone signs nobody in.
    "CREATE TABLE dev_codes (serial INTEGER PRIMARY KEY AUTOINCREMENT, code_hash BLOB NOT NULL UNIQUE,"
    " client BLOB NOT NULL, client_id TEXT NOT NULL, redirect_uri TEXT NOT NULL, challenge BLOB NOT NULL,"
    " account TEXT NOT NULL, expires INTEGER NOT NULL)",
    "CREATE INDEX dev_codes_by_client ON dev_codes (client)",
};

bool toVersion3(const QSqlDatabase &db, QString &error) { return execAll(db, signInSchema, error); }

// A name's runs reach past its end, so that a query shorter than a run is looked up by
// the runs it begins rather than by reading every name.
bool toVersion4(const QSqlDatabase &db, QString &error)
{
    if (SqliteNameIndex(db, NameIndex::defaultFewNames).enterEndRuns())
        return true;
    error = QStringLiteral("cannot enter the names' runs of three bytes again");
    return false;
}

// Every asset costs its account at least 4 KiB, so that empty files cannot come by
// the million; what each account keeps is counted again at that rate. A different
// charge takes a step of its own.
static_assert(limits::assetLeastBytes == 4096);
const char *const leastAssetCost[] = {
    "DROP TRIGGER usage_asset_added",
    "DROP TRIGGER usage_asset_resized",
    "DROP TRIGGER usage_asset_removed",
    "CREATE TRIGGER usage_asset_added AFTER INSERT ON assets BEGIN"
    " UPDATE usage SET bytes = bytes + MAX(NEW.size, 4096)"
    " WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_resized AFTER UPDATE OF size ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - MAX(OLD.size, 4096) + MAX(NEW.size, 4096)"
    " WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_removed AFTER DELETE ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - MAX(OLD.size, 4096)"
    " WHERE owner = (SELECT owner FROM decks WHERE server_id = OLD.deck); END",
    "UPDATE usage SET bytes = (SELECT COALESCE(SUM(LENGTH(body)), 0) FROM decks WHERE decks.owner = usage.owner)"
    " + (SELECT COALESCE(SUM(MAX(assets.size, 4096)), 0) FROM assets"
    " JOIN decks ON assets.deck = decks.server_id WHERE decks.owner = usage.owner)",
};

bool toVersion5(const QSqlDatabase &db, QString &error) { return execAll(db, leastAssetCost, error); }

using Step = bool (*)(const QSqlDatabase &db, QString &error);
// Step i takes a database of version i to version i + 1; a step, once released, is
// never changed: data folders out there went through it as it was.
const Step steps[] = {toVersion1, toVersion2<SqliteNameIndex>, toVersion3, toVersion4, toVersion5};

// PostgreSQL's steps make the same versions as SQLite's, in its own dialect. Asset
// bytes live here too, by their SHA-256, in chunks that decks with the same bytes share.
const char *const pgBaseSchema[] = {
    // A deck's id and name are what its author typed, NULs included, which PostgreSQL's
    // text cannot hold: they are kept as their UTF-8.
    "CREATE TABLE decks (server_id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, deck_id BYTEA NOT NULL,"
    " name BYTEA NOT NULL, owner TEXT NOT NULL, body BYTEA NOT NULL, published BIGINT NOT NULL)",
    "CREATE INDEX decks_by_owner ON decks (owner, deck_id)",
    // `released`: when the last asset naming the bytes stopped naming them; they stay
    // a while for downloads under way.
    "CREATE TABLE blobs (sha256 BYTEA PRIMARY KEY, size BIGINT NOT NULL, released BIGINT)",
    "CREATE INDEX blobs_released ON blobs (released) WHERE released IS NOT NULL",
    "CREATE TABLE blob_chunks (sha256 BYTEA NOT NULL REFERENCES blobs (sha256) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, bytes BYTEA NOT NULL, PRIMARY KEY (sha256, seq))",
    "CREATE TABLE assets (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " deck BIGINT NOT NULL REFERENCES decks (server_id), filename TEXT NOT NULL, size BIGINT NOT NULL,"
    " sha256 BYTEA NOT NULL REFERENCES blobs (sha256), UNIQUE (deck, filename))",
    "CREATE INDEX assets_by_content ON assets (sha256)",
    "CREATE TABLE sessions (hash BYTEA PRIMARY KEY, account TEXT NOT NULL, expires BIGINT NOT NULL)",
    "CREATE TABLE usage (owner TEXT PRIMARY KEY, decks BIGINT NOT NULL, bytes BIGINT NOT NULL)",
    "CREATE FUNCTION usage_of_decks() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    "  INSERT INTO usage (owner, decks, bytes) VALUES (NEW.owner, 1, length(NEW.body))"
    "  ON CONFLICT (owner) DO UPDATE SET decks = usage.decks + 1, bytes = usage.bytes + excluded.bytes;"
    " ELSIF TG_OP = 'UPDATE' THEN"
    "  UPDATE usage SET bytes = bytes - length(OLD.body) + length(NEW.body) WHERE owner = NEW.owner;"
    " ELSE"
    "  UPDATE usage SET decks = decks - 1, bytes = bytes - length(OLD.body) WHERE owner = OLD.owner;"
    " END IF; RETURN NULL; END $$",
    "CREATE TRIGGER usage_of_decks AFTER INSERT OR DELETE OR UPDATE OF body ON decks"
    " FOR EACH ROW EXECUTE FUNCTION usage_of_decks()",
    "CREATE FUNCTION usage_of_assets() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP IN ('UPDATE', 'DELETE') THEN"
    "  UPDATE usage SET bytes = bytes - OLD.size WHERE owner = (SELECT owner FROM decks WHERE server_id = OLD.deck);"
    " END IF;"
    " IF TG_OP IN ('UPDATE', 'INSERT') THEN"
    "  UPDATE usage SET bytes = bytes + NEW.size WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck);"
    " END IF; RETURN NULL; END $$",
    "CREATE TRIGGER usage_of_assets AFTER INSERT OR DELETE OR UPDATE OF size ON assets"
    " FOR EACH ROW EXECUTE FUNCTION usage_of_assets()",
};

bool toPgVersion1(const QSqlDatabase &db, QString &error) { return execAll(db, pgBaseSchema, error); }

const char *const pgSignInSchema[] = {
    "CREATE TABLE spent_id_tokens (fingerprint BYTEA PRIMARY KEY, expires BIGINT NOT NULL)",
    "CREATE INDEX spent_id_tokens_expires ON spent_id_tokens (expires)",
    "CREATE TABLE dev_codes (serial BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, code_hash BYTEA NOT NULL UNIQUE,"
    " client BYTEA NOT NULL, client_id TEXT NOT NULL, redirect_uri TEXT NOT NULL, challenge BYTEA NOT NULL,"
    " account TEXT NOT NULL, expires BIGINT NOT NULL)",
    "CREATE INDEX dev_codes_by_client ON dev_codes (client)",
    // What a single server keeps in its data folder: the development provider's key.
    "CREATE TABLE kept_secrets (name TEXT PRIMARY KEY, value BYTEA NOT NULL)",
    // Each account's publications and uploads lately, whichever server they reached.
    "CREATE TABLE request_rate (account TEXT PRIMARY KEY, allowed DOUBLE PRECISION NOT NULL, at BIGINT NOT NULL)",
};

bool toPgVersion3(const QSqlDatabase &db, QString &error) { return execAll(db, pgSignInSchema, error); }

bool toPgVersion4(const QSqlDatabase &db, QString &error) { return execAll(db, PostgresNameIndex::runsSchema(), error); }

const char *const pgLeastAssetCost[] = {
    "CREATE OR REPLACE FUNCTION usage_of_assets() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP IN ('UPDATE', 'DELETE') THEN"
    "  UPDATE usage SET bytes = bytes - GREATEST(OLD.size, 4096)"
    "  WHERE owner = (SELECT owner FROM decks WHERE server_id = OLD.deck);"
    " END IF;"
    " IF TG_OP IN ('UPDATE', 'INSERT') THEN"
    "  UPDATE usage SET bytes = bytes + GREATEST(NEW.size, 4096)"
    "  WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck);"
    " END IF; RETURN NULL; END $$",
    "UPDATE usage SET bytes = (SELECT COALESCE(SUM(length(body)), 0) FROM decks WHERE decks.owner = usage.owner)"
    " + (SELECT COALESCE(SUM(GREATEST(assets.size, 4096)), 0) FROM assets"
    " JOIN decks ON assets.deck = decks.server_id WHERE decks.owner = usage.owner)",
};

bool toPgVersion5(const QSqlDatabase &db, QString &error) { return execAll(db, pgLeastAssetCost, error); }

const Step pgSteps[] = {toPgVersion1, toVersion2<PostgresNameIndex>, toPgVersion3, toPgVersion4, toPgVersion5};
static_assert(std::size(pgSteps) == std::size(steps), "both databases are at the same schema version");

const QLatin1String sqliteVersioned("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
const QLatin1String postgresVersioned("SELECT 1 WHERE to_regclass('schema_version') IS NOT NULL");

// The version the database records; 0 when it records none. `versioned` finds a row
// when it records one.
std::optional<int> storedVersion(const QSqlDatabase &db, const QString &versioned, QString &error)
{
    const auto recorded = found(db, versioned, error);
    if (!recorded)
        return std::nullopt;
    if (!*recorded)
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

bool recordVersion(const QSqlDatabase &db, int version, QString &error)
{
    const char *const record[] = {
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
        "DELETE FROM schema_version",
    };
    QSqlQuery query(db);
    bool done = execAll(db, record, error) && query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
    if (done) {
        query.addBindValue(version);
        done = query.exec();
    }
    if (!done && error.isEmpty())
        error = query.lastError().text();
    return done;
}

// Runs the step and records the version it makes, in one transaction: a step that fails
// leaves the database as it was before it.
bool runStep(QSqlDatabase &db, int from, QString &error)
{
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    bool done = steps[from](db, error) && recordVersion(db, from + 1, error) && db.commit();
    if (!done) {
        if (error.isEmpty())
            error = db.lastError().text();
        db.rollback();
    }
    return done;
}

}  // namespace

int schemaVersion() { return int(std::size(steps)); }

bool isPostgres(const QSqlDatabase &db) { return db.driverName() == QLatin1String("QPSQL"); }

namespace {

QString newerVersion(const QString &where, int version)
{
    return QStringLiteral("%1 has schema version %2, and this quennel-exchange knows versions up to %3; "
                          "it was left as it is: run the quennel-exchange that wrote it, or a newer one")
        .arg(where)
        .arg(version)
        .arg(schemaVersion());
}

// Servers starting together on one database upgrade it one at a time: each step takes
// the same lock within its transaction, and reads the version only once it holds it.
Result<bool> upgradePostgres(QSqlDatabase &db, const QString &where)
{
    using R = Result<bool>;
    for (;;) {
        if (!db.transaction())
            return R::failure(db.lastError().text());
        QString error;
        QSqlQuery lock(db);
        if (!lock.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7311474069163681900)"))) {
            error = lock.lastError().text();
            db.rollback();
            return R::failure(QStringLiteral("cannot lock %1 for its upgrade: %2").arg(where, error));
        }
        lock.finish();
        const auto version = storedVersion(db, postgresVersioned, error);
        if (!version || *version < 0 || *version >= schemaVersion()) {
            db.rollback();
            if (!version)
                return R::failure(QStringLiteral("cannot read the schema version of %1: %2").arg(where, error));
            if (*version == schemaVersion())
                return true;
            return R::failure(newerVersion(where, *version));
        }
        if (!pgSteps[*version](db, error) || !recordVersion(db, *version + 1, error) || !db.commit()) {
            if (error.isEmpty())
                error = db.lastError().text();
            db.rollback();
            return R::failure(QStringLiteral("cannot upgrade %1 from schema version %2 to %3: %4; "
                                             "the database is as it was before that step")
                                  .arg(where)
                                  .arg(*version)
                                  .arg(*version + 1)
                                  .arg(error));
        }
    }
}

}  // namespace

bool setUpPostgresSession(const QSqlDatabase &db, QString &error)
{
    const char *const session[] = {
        // Notices such as "already exists, skipping" are not worth a line in the log.
        "SET client_min_messages TO warning",
        // Statements are prepared once and run again and again: planning each run anew
        // for its values cost more than a search itself.
        "SET plan_cache_mode TO force_generic_plan",
    };
    return execAll(db, session, error);
}

Result<QSqlDatabase> openPostgres(const QUrl &url, const QString &connection)
{
    using R = Result<QSqlDatabase>;
    const QString where = url.toString(QUrl::RemovePassword | QUrl::RemoveQuery);
    const QString name = url.path().mid(1);
    if (!url.isValid() || (url.scheme() != u"postgresql" && url.scheme() != u"postgres") || url.host().isEmpty()
        || name.isEmpty() || name.contains(u'/'))
        return R::failure(QStringLiteral("--database wants postgresql://user@host:port/dbname, not %1").arg(where));
    // Options go to libpq as key=value: only plain words, nothing that could add another.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    QStringList options;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!plain.match(key).hasMatch() || !plain.match(value).hasMatch() || key == u"password")
            return R::failure(QStringLiteral("--database: option %1 is not understood").arg(key));
        options.append(key + u'=' + value);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    if (!db.isValid())
        return R::failure(QStringLiteral("no PostgreSQL driver for Qt (Debian: libqt6sql6-psql)"));
    db.setHostName(url.host());
    if (url.port() > 0)
        db.setPort(url.port());
    db.setUserName(url.userName(QUrl::FullyDecoded));
    if (!url.password().isEmpty())
        db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(name);
    db.setConnectOptions(options.join(u';'));
    if (!db.open())
        return R::failure(QStringLiteral("cannot connect to %1: %2").arg(where, db.lastError().text()));
    QString error;
    // Names are searched as the UTF-8 the server folds them to.
    QSqlQuery encoding(db);
    if (!encoding.exec(QStringLiteral("SHOW server_encoding")) || !encoding.next())
        return R::failure(QStringLiteral("cannot read the encoding of %1: %2").arg(where, encoding.lastError().text()));
    if (encoding.value(0).toString() != u"UTF8")
        return R::failure(QStringLiteral("%1 is encoded as %2; quennel-exchange needs a UTF8 database")
                              .arg(where, encoding.value(0).toString()));
    encoding.finish();
    if (!setUpPostgresSession(db, error))
        return R::failure(QStringLiteral("cannot set up the connection to %1: %2").arg(where, error));
    const auto upgraded = upgradePostgres(db, where);
    if (!upgraded.ok())
        return R::failure(upgraded.error());
    return db;
}

Result<QSqlDatabase> openDatabase(const QString &dataDir, const QString &connection)
{
    using R = Result<QSqlDatabase>;
    const QString path = dataDir + QStringLiteral("/exchange.sqlite");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    if (!db.open())
        return R::failure(db.lastError().text());
    QString error;
    // Read before anything is written: a newer program's database is left untouched.
    const auto version = storedVersion(db, sqliteVersioned, error);
    if (!version)
        return R::failure(QStringLiteral("cannot read the schema version of %1: %2").arg(path, error));
    if (*version > schemaVersion() || *version < 0)
        return R::failure(newerVersion(path, *version));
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

namespace {

std::function<void()> connectionLost;

bool isConnectionLost(const QSqlDriver *driver)
{
    if (!driver)
        return false;
    const QVariant handle = driver->handle();
    // PGconn is a typedef of struct pg_conn, the name Qt's metatype knows.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return false;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    return connection && PQstatus(connection) == CONNECTION_BAD;
}

// Whether a transaction is open on the PostgreSQL connection.
bool inTransaction(const QSqlDriver *driver)
{
    const QVariant handle = driver ? driver->handle() : QVariant();
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return false;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    return connection && PQtransactionStatus(connection) != PQTRANS_IDLE && PQtransactionStatus(connection) != PQTRANS_UNKNOWN;
}

}  // namespace

void setConnectionLostHandler(std::function<void()> handler) { connectionLost = std::move(handler); }

bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "quennel-exchange: %s: %s\n", qPrintable(query.lastQuery()),
                 qPrintable(query.lastError().text()));
    if (connectionLost && isConnectionLost(query.driver())) {
        std::fprintf(stderr, "quennel-exchange: the connection to the database is lost\n");
        std::exchange(connectionLost, {})();
    }
    return false;
}

Transaction::Transaction(QSqlDatabase db)
    : db_(std::move(db)), savepoint_(!isPostgres(db_) || inTransaction(db_.driver()))
{
    open_ = savepoint_ ? exec("SAVEPOINT store") : db_.transaction();
}

bool Transaction::commit()
{
    if (!open_ || !(savepoint_ ? exec("RELEASE store") : db_.commit()))
        return false;
    open_ = false;
    return true;
}

void Transaction::rollback()
{
    if (!std::exchange(open_, false))
        return;
    if (savepoint_)
        exec("ROLLBACK TO store"), exec("RELEASE store");
    else
        db_.rollback();
}

bool Transaction::exec(const char *statement)
{
    QSqlQuery query(db_);
    return query.exec(QLatin1String(statement));
}
