#include "core/tree/asset_keys.h"

#include "core/records/deck.h"

namespace {

constexpr QByteArrayView marks("!!!!!");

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
            from = open + 1;
        }
    }
}

void collectKeys(const Item &item, QSet<QString> &keys)
{
    if (const QNCard *card = item.card()) {
        collectKeys(card->front, keys);
        collectKeys(card->back, keys);
        return;
    }
    for (const Item &child : *item.deck()->list)
        collectKeys(child, keys);
}

}  // namespace

QSet<QString> assetKeysUnder(const Item &item)
{
    QSet<QString> keys;
    collectKeys(item, keys);
    return keys;
}
