#pragma once

#include "result.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The server's one SQLite connection, in the data folder, its schema brought up to
// this program's version. A database of a newer version is refused and left alone.
Result<QSqlDatabase> openDatabase(const QString &dataDir);
// The schema version this program makes and reads.
int schemaVersion();

// A prepared statement; the values are bound, never spliced into the text.
QSqlQuery prepare(const QSqlDatabase &db, const QString &sql);
// Runs the query; a failure is printed with the statement, never with its values.
bool run(QSqlQuery &query);
