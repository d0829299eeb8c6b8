#pragma once

// Names are looked up by their runs of three bytes, on either database.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace name_runs {

constexpr qsizetype gramBytes = 3;

inline quint32 gram(const char *at)
{
    const auto byte = [at](int i) { return quint32(static_cast<unsigned char>(at[i])); };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
}

// The distinct runs of three bytes in the text, in order.
inline std::vector<quint32> runsOf(std::string_view text)
{
    std::vector<quint32> grams;
    for (size_t i = 0; i + gramBytes <= text.size(); ++i)
        grams.push_back(gram(text.data() + i));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

inline std::vector<quint32> runsOf(const QByteArray &text) { return runsOf(std::string_view(text.constData(), size_t(text.size()))); }

// The numbers as an array literal: [1,2] for SQLite's json_each() (text: JSON takes no
// blob), {1,2} for PostgreSQL.
template <typename Number>
QString arrayOf(const std::vector<Number> &numbers, char open, char close)
{
    QByteArray list(1, open);
    for (Number n : numbers) {
        if (list.size() > 1)
            list += ',';
        list += QByteArray::number(n);
    }
    return QString::fromLatin1(list + close);
}

// The first and last of the runs a query shorter than a run begins.
inline std::pair<quint32, quint32> runsBegunBy(const QByteArray &needle)
{
    const int shift = 8 * int(gramBytes - needle.size());
    quint32 first = 0;
    for (char byte : needle)
        first = first << 8 | static_cast<unsigned char>(byte);
    first <<= shift;
    return {first, first | ((1u << shift) - 1)};
}

// The numbers of a comma-separated list.
inline std::vector<qint64> numbers(const QByteArray &list)
{
    std::vector<qint64> out;
    qint64 value = 0;
    bool any = false;
    for (char c : list) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (any) {
            out.push_back(value);
            value = 0;
            any = false;
        }
    }
    if (any)
        out.push_back(value);
    return out;
}

}  // namespace name_runs
