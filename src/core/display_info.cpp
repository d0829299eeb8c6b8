#include "display_info.h"

namespace {

constexpr qsizetype shownUnits = 9;

// Appends the face's first 9 UTF-16 units, or all of it when it has fewer.
void appendCut(QString &out, QByteArrayView utf8)
{
    // Nine code points take at most 36 bytes, so decoding those is enough.
    const QByteArrayView head = utf8.first(qMin<qsizetype>(utf8.size(), shownUnits * 4));
    bool ascii = true;
    for (char c : head.first(qMin<qsizetype>(head.size(), shownUnits)))
        ascii = ascii && uchar(c) < 0x80;
    if (ascii)
        out.append(QLatin1StringView(head.first(qMin<qsizetype>(head.size(), shownUnits))));
    else
        out.append(QString::fromUtf8(head).left(shownUnits));
}

QString withSuffix(const QString &text, QLatin1StringView suffix)
{
    return text == QLatin1String("-1") ? QString() : text + suffix;
}

}  // namespace

QString getDisplay(QByteArrayView front, QByteArrayView back)
{
    QString label;
    label.reserve(2 * shownUnits + 7);
    appendCut(label, front);
    label.append(QLatin1String("...\n"));
    appendCut(label, back);
    label.append(QLatin1String("..."));
    return label;
}

QString toviewConvert(const QString &text) { return withSuffix(text, QLatin1String(" toview ")); }
QString cardsTotalConvert(const QString &text) { return withSuffix(text, QLatin1String(" total ")); }
QString cardsDownConvert(const QString &text) { return withSuffix(text, QLatin1String(" down ")); }
