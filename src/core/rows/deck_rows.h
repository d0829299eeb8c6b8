#pragma once

#include "core/records/deck.h"
#include "core/rows/display_info.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// Which cards a deck's row counts as due. Under spaced scheduling a card never answered
// is not due by its time: a study takes new cards up to what is left of the day's limit.
struct DueRule {
    bool spaced = false;
    qint64 newLeft = 0;

    qint64 toView(qint64 due, qint64 learnedDue, qint64 fresh) const
    {
        return spaced ? learnedDue + std::min(fresh, newLeft) : due;
    }
};

// The deck list's rows, in pre-order, with each deck's counts: what a walk over every
// card of the tree gives, without that walk. Each list's own cards are counted once and
// again only when the list is reported changed or one of its cards falls due, so an
// update visits the decks alone; a row is made when it is asked for, so only the rows on
// screen are ever made.
class DeckRows {
public:
    // Brings the rows up to the tree under `root` at `nowSeconds`.
    void update(const std::shared_ptr<const Deck> &root, qint64 nowSeconds, DueRule rule = {});

    qsizetype size() const { return size_; }
    // The row as of the last update; an empty row when the tree has since changed
    // under it without being reported.
    DisplayInfo at(qsizetype row) const;
    // The list's items were added, removed, replaced or reordered.
    void listChanged(const ItemList &list) { summaries_.erase(&list); }
    // Due times of the list's own cards changed.
    void dueTimesChanged(const ItemList &list);

    // The row of the top-level item at that index of the root's list, as of the last update.
    std::optional<qsizetype> topLevelRow(size_t index) const;

    // The last second at which the counts of the last update still hold, as far as
    // due times go; the largest value when no card is waiting to fall due.
    qint64 countsHoldUntil() const;

    // Where the decks of the list are, when the list is known unchanged since it was
    // counted: a search for a deck need not look at the cards.
    const std::vector<size_t> *deckPositions(const ItemList &list) const;

private:
    struct SubDeck {
        size_t index;       // in the list
        qsizetype firstRow; // its own row, counted from the list's first row
        qsizetype endRow;   // past its last row
    };
    struct Summary {
        std::weak_ptr<const ItemList> list;  // an address reused by a new list is not this one
        // Of the list's own cards, until it changes.
        qint64 ownCards = 0;
        qint64 ownDue = 0;
        qint64 ownLearnedDue = 0;  // due cards that were answered under spaced scheduling
        qint64 ownNew = 0;         // cards never answered under spaced scheduling
        qint64 dueUntil = -1;  // the own due count holds while the present second is at most this
        bool dueCounted = false;
        size_t listSize = 0;
        std::vector<size_t> decks;
        // Of everything under it, as of the last update.
        quint64 pass = 0;
        bool done = false;
        qint64 due = 0;
        qint64 learnedDue = 0;
        qint64 fresh = 0;
        qint64 total = 0;
        qsizetype rows = 0;  // rows under a deck of this list when it is expanded
        std::vector<SubDeck> subDecks;
    };

    const Summary &summarize(const std::shared_ptr<const ItemList> &list, qint64 now);
    void countOwn(Summary &summary, const ItemList &list, qint64 now) const;
    const Summary *current(const ItemList &list) const;

    std::unordered_map<const ItemList *, Summary> summaries_;
    std::shared_ptr<const Deck> root_;
    DueRule rule_;
    quint64 pass_ = 0;
    qsizetype size_ = 0;
};
