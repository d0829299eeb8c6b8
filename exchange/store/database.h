#pragma once

#include "core/records/result.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>

class QUrl;

// The server's one connection: SQLite in the data folder, or a PostgreSQL database
// that several servers share. Its schema is brought up to this program's version; a
// database of a newer version is refused and left alone.
Result<QSqlDatabase> openDatabase(const QString &dataDir, const QString &connection = QStringLiteral("exchange"));
// postgresql://user[:password]@host[:port]/dbname[?sslmode=…]; without a password in
// the address, libpq takes $PGPASSWORD or ~/.pgpass.
Result<QSqlDatabase> openPostgres(const QUrl &url, const QString &connection = QStringLiteral("exchange"));
// Settings every connection to PostgreSQL is used with, for one opened anew.
bool setUpPostgresSession(const QSqlDatabase &db, QString &error);
// The schema version this program makes and reads.
int schemaVersion();
// Whether the connection is to PostgreSQL, where several servers may share the database.
bool isPostgres(const QSqlDatabase &db);

// Called once when a statement finds the connection to PostgreSQL gone. Nothing is
// answered from the database after that; the server stops, for its supervisor to
// start it afresh while the other servers answer.
void setConnectionLostHandler(std::function<void()> handler);

// A prepared statement; the values are bound, never spliced into the text.
QSqlQuery prepare(const QSqlDatabase &db, const QString &sql);
// Runs the query; a failure is printed with the statement, never with its values.
bool run(QSqlQuery &query);

// A transaction, rolled back unless committed. It nests, as a savepoint, inside one
// the caller holds (the seeding of a benchmark wraps thousands of publications in
// one; a quota is checked in the same transaction as what it admits).
class Transaction {
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isOpen() const { return open_; }
    bool commit();
    void rollback();

private:
    bool exec(const char *statement);
    QSqlDatabase db_;
    bool savepoint_;  // SQLite's savepoints also begin a transaction; PostgreSQL's only nest
    bool open_ = false;
};
