/*
 * Walks the deck tree to count the cards due, to collect the cards of a study and to keep the deck
 * list rows current. Collecting also notes the list of each deck visited; handed back to
 * dueTimesChanged(), those lists say which rows to recount and which top-level decks to write. The
 * rows live in rows_, which rows() brings up to the present time before giving them out.
 */
#include "tree.h"

#include <QRandomGenerator>

#include <algorithm>
#include <unordered_set>

namespace {

struct Counts {
    qint64 due = 0;
    qint64 total = 0;
};

Counts countUnder(const Deck &deck, qint64 now)
{
    Counts counts;
    for (const Item &item : *deck.list) {
        if (const QNCard *card = item.card()) {
            counts.due += card->canView(now) ? 1 : 0;
            counts.total += 1;
            continue;
        }
        // A sub-deck's counts are added to its parent's: two cards here, one of them due, and a
        // sub-deck with 3 due of 5 give due 4, total 7.
        const Counts inner = countUnder(*item.deck(), now);
        counts.due += inner.due;
        counts.total += inner.total;
    }
    return counts;
}

qsizetype countCards(const Deck &deck)
{
    qsizetype cards = 0;
    for (const Item &item : *deck.list)
        cards += item.card() ? 1 : countCards(*item.deck());
    return cards;
}

void collectCards(const Deck &deck, QList<CardPtr> &cards, std::vector<std::weak_ptr<const ItemList>> &lists)
{
    lists.push_back(deck.list);
    const auto collect = [&cards, &lists](const Item &item) {
        if (item.card()) {
            cards.append(item.cardPtr());
        } else {
            collectCards(*item.deck(), cards, lists);
        }
    };
    if (!deck.shuffle) {
        std::for_each(deck.list->begin(), deck.list->end(), collect);
        return;
    }
    // Only this copy is shuffled, so the order in the tree stays. The cards of a sub-deck stay
    // together, and are shuffled among themselves only if that deck has shuffle on.
    ItemList order = *deck.list;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    std::for_each(order.begin(), order.end(), collect);
}

}  // namespace

const DeckRows &TreeManager::rows()
{
    // Cards fall due by the clock alone, so the rows are updated on each call, even when no edit
    // was made.
    rows_.update(tree, clock_.nowSeconds());
    return rows_;
}

QList<DisplayInfo> TreeManager::getDisplayInfo()
{
    const DeckRows &all = rows();
    QList<DisplayInfo> infos;
    infos.reserve(all.size());
    for (qsizetype row = 0; row < all.size(); ++row)
        infos.append(all.at(row));
    return infos;
}

namespace {

bool holdsAnyOf(const ItemList &list, const std::unordered_set<const ItemList *> &lists)
{
    if (lists.count(&list))
        return true;
    for (const Item &item : list) {
        if (const Deck *deck = item.deck(); deck && holdsAnyOf(*deck->list, lists))
            return true;
    }
    return false;
}

}  // namespace

void TreeManager::dueTimesChanged(const std::vector<std::weak_ptr<const ItemList>> &lists)
{
    // Holds the addresses of the lists still alive, to find the top-level decks they lie in.
    std::unordered_set<const ItemList *> changed;
    for (const auto &list : lists) {
        if (const auto alive = list.lock()) {
            rows_.dueTimesChanged(*alive);
            changed.insert(alive.get());
        }
    }
    if (!store_.keepsProgress())
        return;
    for (const Item &top : *tree->list) {
        // One rewrite for each top-level deck, however many of its lists changed.
        if (const Deck *deck = top.deck(); deck && holdsAnyOf(*deck->list, changed))
            store_.rewriteProgress(top);
    }
}

void TreeManager::keepProgress(bool keep)
{
    if (keep == store_.keepsProgress())
        return;
    store_.setKeepsProgress(keep);
    // Turning it on writes every top-level item at once, not just those whose due times change
    // later.
    if (keep) {
        for (const Item &top : *tree->list)
            store_.rewriteProgress(top);
    }
}

std::pair<qint64, qint64> TreeManager::totalToview(const Deck &deck) const
{
    const Counts counts = countUnder(deck, clock_.nowSeconds());
    return {counts.due, counts.total};
}

StudyCards TreeManager::getCurrentCards(const Deck &deck)
{
    QList<CardPtr> sources;
    sources.reserve(countCards(deck));
    std::vector<std::weak_ptr<const ItemList>> lists;
    collectCards(deck, sources, lists);
    return {StudyCopies(sources), sources, std::move(lists)};
}
