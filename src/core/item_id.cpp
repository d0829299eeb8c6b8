/*
 * Holds an identifier as two 64-bit words when it is a lower-case hyphenated UUID, and as its
 * original bytes otherwise. fromText chooses the form and toUtf8 reverses it, so every text comes
 * back byte for byte. Both words being zero marks the byte form.
 */
#include "item_id.h"

#include <QUuid>

namespace {

constexpr int uuidTextLength = 36;

bool isHyphenPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int lowerHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits are refused: packed, they would come back in lower case.
    return -1;
}

}  // namespace

ItemId ItemId::fromText(QByteArrayView text)
{
    ItemId id;
    if (text.size() == uuidTextLength) {
        quint64 words[2] = {0, 0};
        int nibble = 0;
        bool ok = true;
        for (int i = 0; i < uuidTextLength && ok; ++i) {
            if (isHyphenPosition(i)) {
                ok = text[i] == '-';
                continue;
            }
            const int v = lowerHexValue(text[i]);
            ok = v >= 0;
            // The 32 digits fill words[0] with nibbles 0 to 15, then words[1]. A bad digit spoils
            // the word, but ok ends the loop and the words are dropped.
            words[nibble / 16] = (words[nibble / 16] << 4) | quint64(v);
            ++nibble;
        }
        if (ok && (words[0] | words[1]) != 0) {
            id.hi_ = words[0];
            id.lo_ = words[1];
            return id;
        }
    }
    id.other_ = text.toByteArray();
    return id;
}

ItemId ItemId::generate()
{
    return fromText(QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
}

QByteArray ItemId::toUtf8() const
{
    if ((hi_ | lo_) == 0)
        return other_;
    static const char digits[] = "0123456789abcdef";
    QByteArray text(uuidTextLength, Qt::Uninitialized);
    int nibble = 0;
    for (int i = 0; i < uuidTextLength; ++i) {
        if (isHyphenPosition(i)) {
            text[i] = '-';
            continue;
        }
        const quint64 word = nibble < 16 ? hi_ : lo_;
        // The highest digit comes first: nibble 0 shifts by 60, nibble 15 by 0, and nibble 16
        // starts again at 60 in lo_.
        text[i] = digits[(word >> (4 * (15 - nibble % 16))) & 0xF];
        ++nibble;
    }
    return text;
}
