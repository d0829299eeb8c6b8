#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Compact JSON output: no spaces or line breaks; text is written as itself except
// for the quote, the backslash and control characters.
namespace JsonWriter {

void appendString(QByteArray &out, QByteArrayView utf8);
// Always with a fraction part: 2.0, not 2.
void appendDouble(QByteArray &out, double value);
inline void appendBool(QByteArray &out, bool value) { out.append(value ? "true" : "false"); }

}  // namespace JsonWriter
