/*
 * Keeps one summary per item list and makes deck list rows from them on demand. update() starts a
 * new pass in which summarize() visits the decks, reuses each list's own card counts while they
 * hold, and adds up what lies below. at() then goes down from the root, finding the right sub-deck
 * at each layer by binary search over row ranges. It and topLevelRow() accept only summaries
 * finished in the latest pass whose list still exists, so after a reported list change they need
 * another update.
 */
#include "core/rows/deck_rows.h"

#include "core/scheduling/spaced_review.h"

#include <algorithm>
#include <limits>

namespace {

constexpr double indentPerLayer = 20.0;

}  // namespace

void DeckRows::update(const std::shared_ptr<const Deck> &root, qint64 nowSeconds, DueRule rule)
{
    root_ = root;
    rule_ = rule;
    // A new number makes all earlier summaries stale at once; those the walk doesn't reach keep
    // the old one and are erased below.
    ++pass_;
    size_ = 0;
    if (root && root->list) {
        const Summary &summary = summarize(root->list, nowSeconds);
        // A hidden root shows no rows, though everything under it is still counted.
        size_ = root->hidden ? 0 : summary.rows;
    }
    // Lists no longer in the tree are forgotten.
    std::erase_if(summaries_, [this](const auto &entry) { return entry.second.pass != pass_; });
}

std::optional<qsizetype> DeckRows::topLevelRow(size_t index) const
{
    const Summary *top = root_ && root_->list && !root_->hidden ? current(*root_->list) : nullptr;
    if (!top)
        return std::nullopt;
    const auto &subs = top->subDecks;
    // Entries are in ascending index order, as countOwn collects the decks from front to back. A
    // card has no entry, so its index gives no row.
    const auto found = std::lower_bound(subs.begin(), subs.end(), index,
                                        [](const SubDeck &sub, size_t wanted) { return sub.index < wanted; });
    if (found != subs.end() && found->index == index)
        return found->firstRow;
    return std::nullopt;
}

qint64 DeckRows::countsHoldUntil() const
{
    qint64 until = std::numeric_limits<qint64>::max();
    for (const auto &[list, summary] : summaries_) {
        // The earliest limit wins: lists that hold until 500 and 300 give 300. A list marked by
        // dueTimesChanged is left out until an update counts it again.
        if (summary.pass == pass_ && summary.dueCounted)
            until = std::min(until, summary.dueUntil);
    }
    return until;
}

void DeckRows::dueTimesChanged(const ItemList &list)
{
    // Only marks the list; the next update does the counting, and until then the rows show the old
    // numbers.
    if (const auto found = summaries_.find(&list); found != summaries_.end())
        found->second.dueCounted = false;
}

void DeckRows::countOwn(Summary &summary, const ItemList &list, qint64 now) const
{
    summary.ownCards = 0;
    summary.ownDue = 0;
    summary.ownLearnedDue = 0;
    summary.ownNew = 0;
    // Stays at the largest value when no card is waiting, so time alone never causes a recount.
    summary.dueUntil = std::numeric_limits<qint64>::max();
    summary.decks.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        if (const QNCard *card = list[i].card()) {
            ++summary.ownCards;
            const bool fresh = SpacedReview::isNew(*card);
            // New cards are counted whether or not they can be viewed now, so ownNew and ownDue
            // may overlap; ownLearnedDue leaves the new ones out.
            summary.ownNew += fresh;
            if (card->canView(now)) {
                ++summary.ownDue;
                summary.ownLearnedDue += !fresh;
            } else {
                // With cards waiting for 300 and 500 this ends at 300: an update at second 300
                // keeps the counts, one at 301 takes them again.
                summary.dueUntil = std::min(summary.dueUntil, card->nextStudyTime);
            }
        } else {
            summary.decks.push_back(i);
        }
    }
    summary.dueCounted = true;
    summary.listSize = list.size();
}

const std::vector<size_t> *DeckRows::deckPositions(const ItemList &list) const
{
    const auto found = summaries_.find(&list);
    // The size check catches items added or removed without a report. On null the caller has to
    // look through the list itself.
    if (found == summaries_.end() || found->second.list.expired() || !found->second.dueCounted
        || found->second.listSize != list.size())
        return nullptr;
    return &found->second.decks;
}

const DeckRows::Summary &DeckRows::summarize(const std::shared_ptr<const ItemList> &list, qint64 now)
{
    static const Summary empty;
    auto [found, added] = summaries_.try_emplace(list.get());
    Summary &summary = found->second;  // stays valid while the map grows
    if (!added && summary.list.expired())
        summary = Summary{};  // a new list where a forgotten one was
    if (summary.pass == pass_)
        return summary.done ? summary : empty;  // a list inside itself adds nothing
    summary.list = list;
    if (!summary.dueCounted || now > summary.dueUntil)
        countOwn(summary, *list, now);
    // Set before the recursion: a list met again inside itself is found unfinished and adds
    // nothing, while one shared by two decks is found finished and its totals are reused.
    summary.pass = pass_;
    summary.done = false;
    summary.due = summary.ownDue;
    summary.learnedDue = summary.ownLearnedDue;
    summary.fresh = summary.ownNew;
    summary.total = summary.ownCards;
    summary.subDecks.clear();
    qsizetype under = 0;  // rows of the sub-decks' items so far
    for (const size_t index : summary.decks) {
        const Deck &deck = *(*list)[index].deck();
        if (!deck.list)
            continue;
        const Summary &inner = summarize(deck.list, now);
        // A hidden deck keeps its own row and its counts, but the rows of its items are left out.
        const qsizetype rows = deck.hidden ? 0 : inner.rows;
        // For a card, a deck of three cards, a card and a hidden deck, the first deck has index 1,
        // row 1 and end row 5; the hidden one has index 3, row 3 + 3 = 6 and end row 7. The list
        // has 4 + 3 = 7 rows.
        const qsizetype first = qsizetype(index) + under;
        summary.subDecks.push_back({index, first, first + 1 + rows});
        under += rows;
        summary.due += inner.due;
        summary.learnedDue += inner.learnedDue;
        summary.fresh += inner.fresh;
        summary.total += inner.total;
    }
    summary.rows = qsizetype(list->size()) + under;
    summary.done = true;
    return summary;
}

const DeckRows::Summary *DeckRows::current(const ItemList &list) const
{
    const auto found = summaries_.find(&list);
    if (found == summaries_.end() || found->second.pass != pass_ || !found->second.done || found->second.list.expired())
        return nullptr;
    return &found->second;
}

DisplayInfo DeckRows::at(qsizetype row) const
{
    if (!root_ || row < 0 || row >= size_)
        return {};
    const Deck *deck = root_.get();
    // Each turn either returns a row or goes one deck down, with row then counted from that deck's
    // first item.
    for (int layer = 0;; ++layer) {
        const ItemList &list = *deck->list;
        const Summary *summary = current(list);
        if (!summary)
            return {};
        const auto &subs = summary->subDecks;
        // The last sub-deck whose own row is at or before the one asked for.
        const auto after = std::upper_bound(subs.begin(), subs.end(), row,
                                            [](qsizetype wanted, const SubDeck &sub) { return wanted < sub.firstRow; });
        // Before the first sub-deck, rows and indexes are the same.
        size_t index = size_t(row);
        if (after != subs.begin()) {
            const SubDeck &sub = *(after - 1);
            if (row >= sub.endRow) {
                // A card after the sub-deck's rows: with a deck at index 1 that ends at row 5, row
                // 5 is index 1 + 1 + 0 = 2.
                index = sub.index + 1 + size_t(row - sub.endRow);
            } else if (row == sub.firstRow) {
                index = sub.index;
            } else {
                // The list may have changed since the update, so the stored index is checked
                // before use.
                if (sub.index >= list.size() || !list[sub.index].isDeck())
                    return {};
                deck = list[sub.index].deck();
                // Takes off the rows before the sub-deck and its own row: row 3 under a deck at
                // row 1 becomes row 1 inside it.
                row -= sub.firstRow + 1;
                continue;
            }
        }
        if (index >= list.size())
            return {};
        const Item &item = list[index];
        const double indent = layer * indentPerLayer;
        if (const QNCard *card = item.card())
            return {getDisplay(card->front, card->back), false, false, indent, card->uniqueId, -1, -1};
        const Deck &found = *item.deck();
        const Summary *inner = found.list ? current(*found.list) : nullptr;
        if (!inner)
            return {};
        const qint64 toView = rule_.toView(inner->due, inner->learnedDue, inner->fresh);
        // With 20 cards, 4 learned and due, 10 new and 3 new ones left today, toView is 4 + 3 = 7
        // and down is 20 - 4 - 10 = 6; the 7 new cards held back are in neither.
        const qint64 down = rule_.spaced ? inner->total - inner->learnedDue - inner->fresh : inner->total - inner->due;
        return {found.name, found.hidden, true, indent, found.uniqueId, toView, inner->total, down};
    }
}
