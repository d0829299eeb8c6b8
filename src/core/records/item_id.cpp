/*
 * Converts identifiers between text and two 64-bit words, and makes new random ones. A text takes
 * the packed form only if toUtf8() can rebuild it byte for byte; otherwise it is kept whole. Each
 * text thus has exactly one form, which the member-wise comparison and the hash rely on.
 */
#include "core/records/item_id.h"

#include <QRandomGenerator>

#include <array>

namespace {

constexpr int uuidTextLength = 36;

bool isHyphenPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Value of a lower-case hex digit, or 0xFF.
constexpr std::array<quint8, 256> hexValues()
{
    std::array<quint8, 256> table{};
    table.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = quint8(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = quint8(c - 'a' + 10);
    return table;
}

constexpr auto hexValue = hexValues();

// Reads 8 groups of 4 hex digits at the given offsets; false on any other character.
bool readWord(const uchar *text, const int (&offsets)[4], quint64 &word)
{
    // Digits give 0 to 15 and anything else 0xFF, so bit 7 of the combined value tells after the
    // loop whether any character was bad. On failure word holds garbage.
    quint8 bad = 0;
    word = 0;
    for (int offset : offsets) {
        for (int i = 0; i < 4; ++i) {
            const quint8 v = hexValue[text[offset + i]];
            bad |= v;
            word = (word << 4) | (v & 0xF);
        }
    }
    return !(bad & 0x80);
}

}  // namespace

ItemId ItemId::fromText(QByteArrayView text)
{
    ItemId id;
    const auto *t = reinterpret_cast<const uchar *>(text.data());
    // The size test comes first, as it makes the fixed offsets readable. The groups below step
    // over the hyphens, and two zero words are refused because they mark the text form.
    if (text.size() == uuidTextLength && t[8] == '-' && t[13] == '-' && t[18] == '-' && t[23] == '-') {
        quint64 hi;
        quint64 lo;
        if (readWord(t, {0, 4, 9, 14}, hi) && readWord(t, {19, 24, 28, 32}, lo) && (hi | lo) != 0) {
            id.hi_ = hi;
            id.lo_ = lo;
            return id;
        }
    }
    id.other_ = text.toByteArray();
    return id;
}

ItemId ItemId::generate()
{
    // Random bits with the version (4) and variant (10) fields of an RFC 4122 UUID.
    ItemId id;
    do {
        id.hi_ = (QRandomGenerator::global()->generate64() & ~quint64(0xF000)) | 0x4000;
        // Clears the top two bits and sets them to 10: a random top digit 7 becomes 3, then b.
        id.lo_ = (QRandomGenerator::global()->generate64() & ~(quint64(0xC) << 60)) | (quint64(0x8) << 60);
    } while ((id.hi_ | id.lo_) == 0);
    return id;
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
        // nibble counts hex digits without hyphens: digit 17 is the second of lo_, shifted down by
        // 4 * (15 - 1) = 56 bits.
        const quint64 word = nibble < 16 ? hi_ : lo_;
        text[i] = digits[(word >> (4 * (15 - nibble % 16))) & 0xF];
        ++nibble;
    }
    return text;
}
