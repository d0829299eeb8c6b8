#pragma once

#include "core/records/deck.h"
#include "core/rows/deck_rows.h"
#include "core/rows/display_info.h"
#include "core/scheduling/clock.h"
#include "core/scheduling/fsrs.h"
#include "core/storage/save_n_load.h"
#include "core/tree/study_copies.h"

#include <QList>

#include <optional>

// The cards of a deck collected for a study: fresh copies to show, and the cards
// of the tree they were copied from, entry i of one belonging to entry i of the other.
struct StudyCards {
    StudyCopies copies;
    QList<CardPtr> sources;
    std::vector<std::weak_ptr<const ItemList>> lists;  // the sources came from
};

// Owns the deck tree and performs every lookup and edit of it. Each edit changes
// the tree at once and starts the writes of the affected top-level folders.
class TreeManager {
public:
    TreeManager(SaveNLoad &store, const Clock &clock) : store_(store), clock_(clock) {}

    // Reads the saves folder; returns what could not be read.
    QList<LoadProblem> init();

    std::optional<Item> getItemFromId(const ItemId &id) const;
    std::optional<Item> getTopDeckFromId(const ItemId &id) const;

    void addDeck(const Deck &deck);
    // Adds decks whose folders were written already (see SaveNLoad::adoptFolders) at the
    // end of the top level, as they are; nothing is added when a folder cannot be moved
    // into place, and the error is given.
    QString addWrittenDecks(const std::vector<DeckPtr> &decks, const QStringList &writtenFolders);
    void tryAddSubdeck(const Deck &deck, const ItemId &id);
    // Appends to the deck with that identifier, or places just after the card with it.
    void tryAddCard(const QNCard &card, const ItemId &id, const QStringList &files, const QStringList &keys);
    void tryMoveUp(const ItemId &id);
    void tryMoveDown(const ItemId &id);
    void tryMoveUnder(const ItemId &id);
    // Whether a deck follows the item in its list, for tryMoveUnder to move it into.
    bool canMoveUnder(const ItemId &id) const { return !findMatches(id, {.firstPerList = true, .needsDeckAfter = true}).isEmpty(); }
    void tryDeleteWhole(const ItemId &id);
    void tryDeleteContents(const ItemId &id);
    void trySwitchHiddenBoolean(const ItemId &id);
    // Puts the edited card in the card's place wherever it is (a card in a deck is never
    // changed itself: a write under way may be reading it); gives the top-level deck of
    // the first place, nothing when the card is in none.
    std::optional<Item> tryReplaceCard(const QNCard &card, const QNCard &edited);
    // Inserts the item just before the item with that identifier, in the same list.
    void tryPlaceUnder(const ItemId &id, const Item &item);

    // The deck list rows, in pre-order; a collapsed deck lists nothing under it.
    const DeckRows &rows();
    // When, in milliseconds since the epoch, the counts of the rows as last made may
    // change by the clock alone: a card falls due, or a new day brings new cards.
    qint64 nextCountChange();
    // All of them at once.
    QList<DisplayInfo> getDisplayInfo();
    // The top-level items that hold any of these lists.
    std::vector<Item> topLevelsHolding(const std::vector<std::weak_ptr<const ItemList>> &lists) const;
    // Due times of cards in these lists changed.
    void dueTimesChanged(const std::vector<std::weak_ptr<const ItemList>> &lists);
    // Whether due times are kept between runs; turned on, what the files remember is
    // recalled for the cards this run has not studied, and every deck's are written now.
    void keepProgress(bool keep);
    // (due, total) over every card under the deck, collapsed sub-decks included.
    std::pair<qint64, qint64> totalToview(const Deck &deck);
    // Every card under the deck in study order; each deck with shuffle on has its own items shuffled.
    static StudyCards getCurrentCards(const Deck &deck);

    // Spaced scheduling, and its limit of new cards a day; off, due times follow the fixed rule.
    void setScheduling(bool spaced, int newCardsPerDay);
    bool spacedScheduling() const { return spaced_; }
    // What spaced answers are scheduled with. A change under spaced scheduling moves
    // every card in review to the due time the new parameters give its memory.
    void setFsrsParameters(const Fsrs::Parameters &parameters);
    const Fsrs::Parameters &fsrsParameters() const { return fsrsParameters_; }
    // Which cards count as due now.
    DueRule dueRule();
    // The cards of getCurrentCards that a spaced study shows now: those due, and as
    // many new ones as the rule leaves, taken in deck order.
    StudyCards getSpacedCards(const Deck &deck);
    // New cards under the deck that today's limit keeps out of a study now; 0 without spaced scheduling.
    qint64 newCardsHeldBack(const Deck &deck);
    // A new card was answered: one less is left for today.
    void newCardAnswered();

    const Clock &clock() const { return clock_; }
    SaveNLoad &store() { return store_; }

    DeckPtr tree;  // the root deck "Tree"; its list holds the top-level decks

private:
    struct Rule {
        bool decksOnly = false;
        bool firstPerList = false;  // moving edits leave the rest of the list they matched in
        bool needsDeckAfter = false;
    };
    struct Match {
        DeckPtr parent;
        DeckPtr grandparent;  // null when the parent is the root
        Item item;
        Item top;
    };

    QList<Match> findMatches(const ItemId &id, Rule rule) const;
    void collect(const DeckPtr &deck, const DeckPtr &parent, const std::optional<Item> &top, const ItemId &id,
                 Rule rule, QList<Match> &matches) const;
    void placeBefore(const DeckPtr &owner, const void *anchor, const Item &item, const Item &anchorTop);
    void writeTop(const Match &match);
    void replaceCard(Deck &deck, const QNCard *card, const CardPtr &replacement, const Item *top,
                     std::optional<Item> &firstTop);
    // Due times of every card in review from the parameters, in one walk.
    void rescheduleReviews();
    // The deck's list, about to be changed.
    ItemList &changing(Deck &deck);

    SaveNLoad &store_;
    const Clock &clock_;
    DeckRows rows_;
    bool spaced_ = false;
    int newCardsPerDay_ = 20;
    Fsrs::Parameters fsrsParameters_;
    qint64 newCountedDay_ = -1;  // start of the local day newAnsweredToday_ counts, or -1
    qint64 newAnsweredToday_ = 0;
};
