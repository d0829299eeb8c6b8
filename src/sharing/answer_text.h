#pragma once

#include "core/records/result.h"

#include <QByteArray>
#include <QString>

// Server answers are read in the character set their content type names; without
// one, as UTF-8 when the type is application/json and as Latin-1 otherwise.

Result<QString> answerText(const QByteArray &contentType, const QByteArray &body);
// The answer's text as UTF-8 bytes for a JSON parser. UTF-8 answers pass through
// untouched, so a large deck is not converted twice.
Result<QByteArray> answerJson(const QByteArray &contentType, const QByteArray &body);
