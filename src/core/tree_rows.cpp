#include "tree.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

struct Counts {
    qint64 due = 0;
    qint64 total = 0;
};

// Counts the cards under the deck and, when rows is given and the deck is not
// collapsed, appends the rows of its items. One pass gives every row its counts.
Counts walk(const Deck &deck, int layer, qint64 now, QList<DisplayInfo> *rows)
{
    if (deck.hidden)
        rows = nullptr;
    Counts counts;
    for (const Item &item : *deck.list) {
        if (const QNCard *card = item.card()) {
            counts.due += card->canView(now) ? 1 : 0;
            counts.total += 1;
            if (rows)
                rows->append({getDisplay(card->front, card->back), false, false, layer * 20.0, card->uniqueId, -1, -1});
            continue;
        }
        const Deck &sub = *item.deck();
        qsizetype row = -1;
        if (rows) {
            row = rows->size();
            rows->append({sub.name, sub.hidden, true, layer * 20.0, sub.uniqueId, 0, 0});
        }
        const Counts inner = walk(sub, layer + 1, now, rows);
        if (rows) {
            (*rows)[row].toView = inner.due;
            (*rows)[row].total = inner.total;
        }
        counts.due += inner.due;
        counts.total += inner.total;
    }
    return counts;
}

// The number of rows the deck's items give: an exact reservation spares the
// list from growing step by step on large trees.
qsizetype countRows(const Deck &deck)
{
    if (deck.hidden)
        return 0;
    qsizetype rows = qsizetype(deck.list->size());
    for (const Item &item : *deck.list) {
        if (const Deck *sub = item.deck())
            rows += countRows(*sub);
    }
    return rows;
}

qsizetype countCards(const Deck &deck)
{
    qsizetype cards = 0;
    for (const Item &item : *deck.list)
        cards += item.card() ? 1 : countCards(*item.deck());
    return cards;
}

void collectCards(const Deck &deck, QList<CardPtr> &cards)
{
    const auto collect = [&cards](const Item &item) {
        if (item.card()) {
            cards.append(item.cardPtr());
        } else {
            collectCards(*item.deck(), cards);
        }
    };
    if (!deck.shuffle) {
        std::for_each(deck.list->begin(), deck.list->end(), collect);
        return;
    }
    ItemList order = *deck.list;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    std::for_each(order.begin(), order.end(), collect);
}

}  // namespace

QList<DisplayInfo> TreeManager::getDisplayInfo(const Deck &deck, int layer) const
{
    QList<DisplayInfo> rows;
    rows.reserve(countRows(deck));
    walk(deck, layer, clock_.nowSeconds(), &rows);
    return rows;
}

std::pair<qint64, qint64> TreeManager::totalToview(const Deck &deck) const
{
    const Counts counts = walk(deck, 0, clock_.nowSeconds(), nullptr);
    return {counts.due, counts.total};
}

StudyCards TreeManager::getCurrentCards(const Deck &deck)
{
    QList<CardPtr> sources;
    sources.reserve(countCards(deck));
    collectCards(deck, sources);
    return {StudyCopies(sources), sources};
}
