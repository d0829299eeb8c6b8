/*
 * Gathers the asset keys that the cards under an item mention on either side. Each text is scanned
 * for digits enclosed by two marks, and the set holds a repeated key once.
 */
#include "core/tree/asset_keys.h"

#include "core/records/deck.h"
#include "core/rules/asset_placeholders.h"

namespace {

constexpr QByteArrayView marks(assetPlaceholderMark.data(), assetPlaceholderMark.size());

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void collectKeys(QByteArrayView text, QSet<QString> &keys)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(marks, from);
        if (open < 0)
            return;
        qsizetype end = open + marks.size();
        while (end < text.size() && isDigit(text[end]))
            ++end;
        const qsizetype digits = end - open - marks.size();
        if (digits > 0 && text.sliced(end).startsWith(marks)) {
            keys.insert(QString::fromLatin1(text.sliced(open + marks.size(), digits)));
            from = end + marks.size();
        } else {
            // The search resumes one byte on, not after the whole mark, so an opening mark that
            // overlaps the failed one is still found.
            from = open + 1;
        }
    }
}

}  // namespace

QSet<QString> assetKeysUnder(const Item &item)
{
    QSet<QString> keys;
    forEachCard(item, [&keys](const QNCard &card) {
        collectKeys(card.front, keys);
        collectKeys(card.back, keys);
    });
    return keys;
}
