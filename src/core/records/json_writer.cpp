/*
 * Appends JSON tokens to the end of a byte array the caller owns. Strings are checked byte by byte
 * against a table built at compile time, so stretches that need no escape are copied whole and
 * only marked bytes go through the slower switch. Bytes from 0x80 up are not marked, so multi-byte
 * UTF-8 goes out as it came in.
 */
#include "core/records/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr std::array<bool, 256> needsEscapeTable()
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}

constexpr auto needsEscape = needsEscapeTable();

void appendEscaped(QByteArray &out, unsigned char c)
{
    switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
        static const char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escaped, sizeof escaped);
    }
    }
}

}  // namespace

void JsonWriter::appendString(QByteArray &out, QByteArrayView utf8)
{
    out.append('"');
    const auto *data = reinterpret_cast<const unsigned char *>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (!needsEscape[data[i]])
            continue;
        out.append(utf8.data() + runStart, i - runStart);
        appendEscaped(out, data[i]);
        runStart = i + 1;
    }
    // What follows the last escape, or the whole text when nothing was escaped.
    out.append(utf8.data() + runStart, size - runStart);
    out.append('"');
}

void JsonWriter::appendDouble(QByteArray &out, double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_UNUSED(ec);
    out.append(buffer, end - buffer);
    // to_chars writes the shortest form, so 2.0 arrives as "2" and gains ".0", while "1e+30"
    // already reads as a floating-point number.
    if (std::isfinite(value) && QByteArrayView(buffer, end - buffer).indexOf('.') < 0
        && QByteArrayView(buffer, end - buffer).indexOf('e') < 0)
        out.append(".0");
}
