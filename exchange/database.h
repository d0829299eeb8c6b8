#pragma once

#include "result.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The server's one SQLite connection, in the data folder, with its schema.
Result<QSqlDatabase> openDatabase(const QString &dataDir);

// A prepared statement; the values are bound, never spliced into the text.
QSqlQuery prepare(const QSqlDatabase &db, const QString &sql);
// Runs the query; a failure is printed with the statement, never with its values.
bool run(QSqlQuery &query);
