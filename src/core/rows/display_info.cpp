/*
 * Makes the short texts shown in deck list rows. getDisplay decodes just the head of each face
 * into a small stack buffer, then writes both heads and their suffixes into a string of the exact
 * final size, so a long face is never converted whole. The count functions append a word to a
 * number already in text form.
 */
#include "core/rows/display_info.h"

namespace {

constexpr qsizetype shownUnits = 9;
constexpr QLatin1StringView afterFront("...\n");
constexpr QLatin1StringView afterBack("...");

// Decodes the first UTF-16 units of UTF-8 text, at most shownUnits of them;
// a four-byte character gives two units, and the second may fall off the end.
qsizetype decodeHead(QByteArrayView utf8, char16_t (&out)[shownUnits])
{
    const auto *bytes = reinterpret_cast<const uchar *>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype units = 0;
    for (qsizetype i = 0; i < size && units < shownUnits;) {
        const uchar lead = bytes[i];
        // The lead byte tells the length: 0xC3 gives 2, 0xE2 gives 3. Zero marks a continuation
        // byte with no lead; it is skipped alone, so decoding picks up again at the next lead.
        const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > size) {  // not UTF-8: shown as a replacement character
            out[units++] = 0xFFFD;
            ++i;
            continue;
        }
        // The mask drops the length bits. For C3 A9 it keeps 3, and the loop makes (3 << 6) | 0x29
        // = 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (bytes[i + k] & 0x3F);
        i += length;
        if (point < 0x10000) {
            out[units++] = char16_t(point);
        } else {
            // Surrogate pair: U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            out[units++] = char16_t(0xD800 + ((point - 0x10000) >> 10));
            if (units < shownUnits)
                out[units++] = char16_t(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return units;
}

QChar *copy(const char16_t *units, qsizetype count, QChar *out)
{
    for (qsizetype i = 0; i < count; ++i)
        *out++ = QChar(units[i]);
    return out;
}

QChar *copy(QLatin1StringView text, QChar *out)
{
    for (char c : text)
        *out++ = QLatin1Char(c);
    return out;
}

QString withSuffix(const QString &text, QLatin1StringView suffix)
{
    return text == QLatin1String("-1") ? QString() : text + suffix;
}

}  // namespace

// Built in one allocation: the deck list makes one per card on every rebuild.
QString getDisplay(QByteArrayView front, QByteArrayView back)
{
    char16_t frontHead[shownUnits];
    char16_t backHead[shownUnits];
    const qsizetype frontUnits = decodeHead(front, frontHead);
    const qsizetype backUnits = decodeHead(back, backHead);
    // The characters start out uninitialized, so this length must match exactly what the four
    // copies write.
    QString label(frontUnits + afterFront.size() + backUnits + afterBack.size(), Qt::Uninitialized);
    QChar *out = copy(frontHead, frontUnits, label.data());
    out = copy(afterFront, out);
    out = copy(backHead, backUnits, out);
    copy(afterBack, out);
    return label;
}

QString toviewConvert(const QString &text) { return withSuffix(text, QLatin1String(" toview ")); }
QString cardsTotalConvert(const QString &text) { return withSuffix(text, QLatin1String(" total ")); }
QString cardsDownConvert(const QString &text) { return withSuffix(text, QLatin1String(" down ")); }
