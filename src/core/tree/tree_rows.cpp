/*
 * Works out from the deck tree what is due now: the rows of the deck list with their counts, and
 * the cards a study shows. Rows and spaced studies both ask dueRule(), which keeps a tally of the
 * new cards answered today and takes it afresh from the answer logs when the local day changes or
 * keepProgress() resets it. The rows are kept in rows_ between calls, so changed due times are
 * reported to it list by list. nextCountChange() reads what the last rows() call left there, so it
 * belongs after one.
 */
#include "core/tree/tree.h"

#include "core/scheduling/calendar_days.h"
#include "core/scheduling/spaced_review.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace {

// A new card that can be viewed is in due but not in learnedDue; fresh holds new cards whether or
// not they can be viewed. One new viewable card, one learned card that is due and one that is not
// give due 2, learnedDue 1, fresh 1, total 3.
struct Counts {
    qint64 due = 0;
    qint64 learnedDue = 0;
    qint64 fresh = 0;
    qint64 total = 0;
};

Counts countUnder(const Deck &deck, qint64 now)
{
    Counts counts;
    const auto count = [&counts, now](const QNCard &card) {
        const bool fresh = SpacedReview::isNew(card);
        const bool due = card.canView(now);
        counts.due += due;
        counts.learnedDue += due && !fresh;
        counts.fresh += fresh;
        counts.total += 1;
    };
    for (const Item &item : *deck.list)
        forEachCard(item, count);
    return counts;
}

// The first `wanted` new cards under the deck, in deck order.
void chooseNewCards(const Deck &deck, qint64 wanted, std::unordered_set<const QNCard *> &chosen)
{
    const auto choose = [&chosen, wanted](const QNCard &card) {
        // Tested before the insert, so a wanted of 0 chooses nothing.
        if (qint64(chosen.size()) >= wanted)
            return false;
        if (SpacedReview::isNew(card))
            chosen.insert(&card);
        return true;
    };
    for (const Item &item : *deck.list) {
        // A false from one item means the quota is full, and ends the walk over the whole deck,
        // not just over that item.
        if (!forEachCardWhile(item, choose))
            return;
    }
}

// New cards first answered at or after the time.
// Answers from a clock set back later than now are not today's either.
qint64 countFirstAnswersBetween(const DeckPtr &deck, qint64 fromMs, qint64 untilMs)
{
    qint64 count = 0;
    forEachCard(Item(deck), [&count, fromMs, untilMs](const QNCard &card) {
        // The checks for a null progress and an empty log come before front() is read. Only the
        // first log entry is looked at, so a card answered five times today adds one.
        const CardProgress *progress = card.progress.data();
        count += progress && !progress->log.empty() && progress->log.front().stateBefore == Fsrs::CardState::New
                 && progress->log.front().at >= fromMs && progress->log.front().at < untilMs;
    });
    return count;
}

qsizetype countCards(const Deck &deck)
{
    qsizetype cards = 0;
    for (const Item &item : *deck.list)
        forEachCard(item, [&cards](const QNCard &) { ++cards; });
    return cards;
}

void collectCards(const Deck &deck, QList<CardPtr> &cards, std::vector<std::weak_ptr<const ItemList>> &lists)
{
    // Nested decks add their lists too, empty ones included, so that a later change of due times
    // can be traced to each deck the cards came from.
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
    // A copy is shuffled, and the deck keeps its own order. A sub-deck moves as one item: a list
    // of card a and a deck of b and c can give a b c or b c a, but not b a c.
    ItemList order = *deck.list;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    std::for_each(order.begin(), order.end(), collect);
}

}  // namespace

const DeckRows &TreeManager::rows()
{
    rows_.update(tree, clock_.nowSeconds(), dueRule());
    return rows_;
}

qint64 TreeManager::nextCountChange()
{
    const qint64 holdsUntil = rows_.countsHoldUntil();
    // The counts hold through the second holdsUntil, so they change at the first millisecond of
    // the next: 100 gives 101000. The test against the maximum keeps the multiplication from
    // overflowing.
    qint64 next = holdsUntil < std::numeric_limits<qint64>::max() / 1000 ? (holdsUntil + 1) * 1000
                                                                          : std::numeric_limits<qint64>::max();
    // Midnight matters only here, since the daily limit of new cards starts again then.
    if (spaced_)
        next = std::min(next, CalendarDays::startOfDayAfter(clock_.nowMilliseconds(), 1));
    return next;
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

// Compares the addresses of lists, not their contents, and stops at the first one found.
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

std::vector<Item> TreeManager::topLevelsHolding(const std::vector<std::weak_ptr<const ItemList>> &lists) const
{
    std::unordered_set<const ItemList *> wanted;
    for (const auto &list : lists) {
        // A list that no longer exists is passed over.
        if (const auto alive = list.lock())
            wanted.insert(alive.get());
    }
    std::vector<Item> tops;
    for (const Item &top : *tree->list) {
        if (const Deck *deck = top.deck(); deck && holdsAnyOf(*deck->list, wanted))
            tops.push_back(top);
    }
    return tops;
}

void TreeManager::dueTimesChanged(const std::vector<std::weak_ptr<const ItemList>> &lists)
{
    for (const auto &list : lists) {
        if (const auto alive = list.lock())
            rows_.dueTimesChanged(*alive);
    }
    // The rows above recount in either case; only the writing depends on progress being kept.
    if (!store_.keepsProgress())
        return;
    for (const Item &top : topLevelsHolding(lists))
        store_.rewriteProgress(top);
}

void TreeManager::keepProgress(bool keep)
{
    if (keep == store_.keepsProgress())
        return;
    store_.setKeepsProgress(keep);
    if (!keep)
        return;
    for (const Item &top : *tree->list) {
        // Recalling comes first, because the rewrite replaces what the files remember.
        store_.recallProgress(top);
        store_.rewriteProgress(top);
    }
    // Recalled due times may touch a deck at any depth, so the rows of every list are told. The
    // lambda takes itself as an argument to be able to recurse.
    const auto recount = [this](const Deck &deck, const auto &recurse) -> void {
        rows_.dueTimesChanged(*deck.list);
        for (const Item &item : *deck.list) {
            if (const Deck *sub = item.deck())
                recurse(*sub, recurse);
        }
    };
    recount(*tree, recount);
    newCountedDay_ = -1;  // what was recalled may hold new cards answered today
}

std::pair<qint64, qint64> TreeManager::totalToview(const Deck &deck)
{
    const Counts counts = countUnder(deck, clock_.nowSeconds());
    return {dueRule().toView(counts.due, counts.learnedDue, counts.fresh), counts.total};
}

void TreeManager::setScheduling(bool spaced, int newCardsPerDay)
{
    // Today's tally stays as it is: a limit raised from 20 to 30 after 5 new cards leaves 25.
    spaced_ = spaced;
    newCardsPerDay_ = newCardsPerDay;
}

void TreeManager::setFsrsParameters(const Fsrs::Parameters &parameters)
{
    if (parameters == fsrsParameters_)
        return;
    fsrsParameters_ = parameters;
    if (spaced_ && tree)
        rescheduleReviews();
}

void TreeManager::rescheduleReviews()
{
    // Returns whether any card under the list moved; the rows of each list that did recount.
    const auto walk = [this](const ItemList &list, const auto &recurse) -> bool {
        // own decides whether this list's rows recount, while under only carries the news up to
        // the top-level item to be written. Both use |=, which still runs the right-hand side
        // after a true; a short-circuit would leave later cards on their old due times.
        bool own = false;
        bool under = false;
        for (const Item &item : list) {
            if (QNCard *card = item.card())
                own |= SpacedReview::reschedule(*card, fsrsParameters_);
            else
                under |= recurse(*item.deck()->list, recurse);
        }
        if (own)
            rows_.dueTimesChanged(list);
        return own || under;
    };
    for (const Item &top : *tree->list) {
        bool moved = false;
        if (QNCard *card = top.card()) {
            moved = SpacedReview::reschedule(*card, fsrsParameters_);
            // A card at the top level lies in the root's own list, which walk is not called on.
            if (moved)
                rows_.dueTimesChanged(*tree->list);
        } else {
            moved = walk(*top.deck()->list, walk);
        }
        if (moved)
            store_.rewriteProgress(top);
    }
}

DueRule TreeManager::dueRule()
{
    if (!spaced_)
        return {};
    const qint64 now = clock_.nowMilliseconds();
    const qint64 today = CalendarDays::startOfDay(now);
    // The walk over the answer logs is made once a day; newCardAnswered() keeps the tally going in
    // between.
    if (today != newCountedDay_) {
        newAnsweredToday_ = tree ? countFirstAnswersBetween(tree, today, CalendarDays::startOfDayAfter(now, 1)) : 0;
        newCountedDay_ = today;
    }
    return {true, std::max<qint64>(0, newCardsPerDay_ - newAnsweredToday_)};
}

void TreeManager::newCardAnswered()
{
    dueRule();  // counts today's first, when the day has changed
    ++newAnsweredToday_;
}

qint64 TreeManager::newCardsHeldBack(const Deck &deck)
{
    if (!spaced_)
        return 0;
    // With 30 new cards under the deck and 12 left for today, 18 are held back; with fewer new
    // cards than are left, 0.
    return std::max<qint64>(0, countUnder(deck, clock_.nowSeconds()).fresh - dueRule().newLeft);
}

StudyCards TreeManager::getSpacedCards(const Deck &deck)
{
    StudyCards cards = getCurrentCards(deck);
    std::unordered_set<const QNCard *> chosen;
    // Chosen in deck order, not in the shuffled order of cards: shuffling changes when a new card
    // comes up, not which ones do.
    chooseNewCards(deck, dueRule().newLeft, chosen);
    const qint64 now = clock_.nowSeconds();
    cards.sources.removeIf([&](const CardPtr &card) {
        return SpacedReview::isNew(*card) ? !chosen.count(card.get()) : !card->canView(now);
    });
    // Made again from the sources that remain, or entry i of the copies would no longer belong to
    // entry i of the sources.
    cards.copies = StudyCopies(cards.sources);
    return cards;
}

StudyCards TreeManager::getCurrentCards(const Deck &deck)
{
    QList<CardPtr> sources;
    sources.reserve(countCards(deck));
    std::vector<std::weak_ptr<const ItemList>> lists;
    collectCards(deck, sources, lists);
    return {StudyCopies(sources), sources, std::move(lists)};
}
