/*
 * Finds items of the deck tree by identifier, edits the lists that hold them and tells the store
 * which top-level item to write. An edit by identifier first gathers its matches with findMatches,
 * then looks up positions again by object address where it needs them, because an earlier edit may
 * have shifted or removed an item. Lists edited in place are fetched through changing, which tells
 * the row index and the store about the change. Items in the root's list have folders of their
 * own, so edits there create or delete folders, while deeper edits rewrite the top-level item
 * above them.
 */
#include "core/tree/tree.h"

#include "core/tree/asset_keys.h"

namespace {

// Compares object addresses, not identifiers, because one identifier may match in several places.
// Gives -1 when the object is no longer in the list.
qsizetype indexOf(const ItemList &list, const void *object)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].object() == object)
            return qsizetype(i);
    }
    return -1;
}

// The deck's own identifier is not compared; the caller does that.
bool containsId(const Deck &deck, const ItemId &id)
{
    for (const Item &item : *deck.list) {
        if (item.uniqueId() == id || (item.isDeck() && containsId(*item.deck(), id)))
            return true;
    }
    return false;
}

}  // namespace

QList<LoadProblem> TreeManager::init()
{
    LoadedTree loaded = store_.loadTree();
    tree = std::move(loaded.tree);
    return loaded.problems;
}

// Walks depth first. At the root no top is given, so each item is its own top, and that top is
// passed down unchanged. With root > A > B > C, a match on C has parent B, grandparent A and top
// A. A matched deck is not searched further, and firstPerList ends only the current list, not the
// walk through the others.
void TreeManager::collect(const DeckPtr &deck, const DeckPtr &parent, const std::optional<Item> &top,
                          const ItemId &id, Rule rule, QList<Match> &matches) const
{
    const ItemList &list = *deck->list;
    // A search for a deck looks at the decks alone where their places are known.
    const std::vector<size_t> *decks = rule.decksOnly ? rows_.deckPositions(list) : nullptr;
    const size_t count = decks ? decks->size() : list.size();
    for (size_t at = 0; at < count; ++at) {
        // With known deck positions, at counts decks while i is the place in the full list, which
        // the look at the next item below depends on.
        const size_t i = decks ? (*decks)[at] : at;
        const Item &item = list[i];
        const Item &itemTop = top ? *top : item;
        const bool matched = (!rule.decksOnly || item.isDeck()) && item.uniqueId() == id
            && (!rule.needsDeckAfter || (i + 1 < list.size() && list[i + 1].isDeck()));
        if (matched) {
            matches.append({deck, parent, item, itemTop});
            if (rule.firstPerList)
                return;
        } else if (item.isDeck()) {
            collect(item.deckPtr(), deck, itemTop, id, rule, matches);
        }
    }
}

// The walk is done before anything changes, so an edit at one match cannot
// disturb the search for the next; each match is then found again by identity.
QList<TreeManager::Match> TreeManager::findMatches(const ItemId &id, Rule rule) const
{
    QList<Match> matches;
    collect(tree, nullptr, std::nullopt, id, rule, matches);
    return matches;
}

void TreeManager::writeTop(const Match &match) { store_.rewriteContent(match.top); }

ItemList &TreeManager::changing(Deck &deck)
{
    rows_.listChanged(*deck.list);
    store_.listChanged(*deck.list);
    return *deck.list;
}

std::optional<Item> TreeManager::getItemFromId(const ItemId &id) const
{
    const QList<Match> matches = findMatches(id, {});
    if (matches.isEmpty())
        return std::nullopt;
    return matches.first().item;
}

// The item returned is the one in the root's list, whether it matches itself or holds the match at
// some depth.
std::optional<Item> TreeManager::getTopDeckFromId(const ItemId &id) const
{
    for (const Item &top : *tree->list) {
        if (top.uniqueId() == id || (top.isDeck() && containsId(*top.deck(), id)))
            return top;
    }
    return std::nullopt;
}

void TreeManager::addDeck(const Deck &deck)
{
    Item copy(deck.copy());
    changing(*tree).push_back(copy);
    store_.saveDeck(copy);
}

QString TreeManager::addWrittenDecks(const std::vector<DeckPtr> &decks, const QStringList &writtenFolders)
{
    const std::vector<Item> items(decks.begin(), decks.end());
    // The folders are adopted before the tree is touched, so a failure leaves the tree unchanged.
    if (QString error = store_.adoptFolders(items, writtenFolders); !error.isEmpty())
        return error;
    for (const Item &item : items) {
        changing(*tree).push_back(item);
        // The content is rewritten, with the order of the top level.
        store_.saveDeck(item);
    }
    return QString();
}

void TreeManager::tryAddSubdeck(const Deck &deck, const ItemId &id)
{
    // Each match gets a Deck object of its own, so that a lookup by address can tell the new decks
    // apart.
    for (const Match &match : findMatches(id, {.decksOnly = true})) {
        changing(*match.item.deck()).push_back(
            std::make_shared<Deck>(deck.name, deck.shuffle, deck.hidden, deck.hiddenByDefault, deck.list));
        writeTop(match);
    }
}

// An identifier that names decks adds the card at the end of each of them; only when no deck
// matches is it taken as a card's.
void TreeManager::tryAddCard(const QNCard &card, const ItemId &id, const QStringList &files, const QStringList &keys)
{
    const auto added = [&](const Match &match, ItemList &list, qsizetype at) {
        list.insert(list.begin() + at, std::make_shared<QNCard>(card.front, card.back, card.nextStudyTime));
        // Files and keys are paired by position and the surplus of the longer list is ignored:
        // three files with two keys store two assets.
        for (qsizetype j = 0; j < qMin(files.size(), keys.size()); ++j)
            store_.saveAsset(files[j], keys[j], match.top);
        writeTop(match);
    };
    const QList<Match> decks = findMatches(id, {.decksOnly = true});
    for (const Match &match : decks) {
        ItemList &list = changing(*match.item.deck());
        added(match, list, qsizetype(list.size()));
    }
    if (!decks.isEmpty())
        return;
    // A card named: the new one goes just after it, in its deck.
    for (const Match &match : findMatches(id, {.firstPerList = true})) {
        // A card in the root's list is skipped, since a card added beside it would become a
        // top-level item.
        if (match.item.isDeck() || match.parent == tree)
            continue;
        ItemList &list = changing(*match.parent);
        if (const qsizetype at = indexOf(list, match.item.object()); at >= 0)
            added(match, list, at + 1);
    }
}

// Inserts the item at the anchor's position, which pushes the anchor down by one. In the root's
// list the item needs a folder of its own and is saved as a deck; elsewhere the top-level item
// around the anchor is rewritten. Nothing happens when the anchor has left the list.
void TreeManager::placeBefore(const DeckPtr &owner, const void *anchor, const Item &item, const Item &anchorTop)
{
    ItemList &list = changing(*owner);
    const qsizetype at = indexOf(list, anchor);
    if (at < 0)
        return;
    list.insert(list.begin() + at, item);
    if (owner == tree)
        store_.saveDeck(item);
    else
        store_.rewriteContent(anchorTop);
}

// The item lands directly before the first match, in the same list.
void TreeManager::tryPlaceUnder(const ItemId &id, const Item &item)
{
    const QList<Match> matches = findMatches(id, {.firstPerList = true});
    if (!matches.isEmpty())  // an item belongs to one list only
        placeBefore(matches.first().parent, matches.first().item.object(), item, matches.first().top);
}

// An item that is not first swaps with the one above it. The first item of a deck leaves the deck
// and goes just before it: moving c up in A[B[c, d]] gives A[c, B[d]].
void TreeManager::tryMoveUp(const ItemId &id)
{
    for (const Match &match : findMatches(id, {.firstPerList = true})) {
        ItemList &list = changing(*match.parent);
        const qsizetype at = indexOf(list, match.item.object());
        if (at < 0)
            continue;
        if (at > 0) {
            std::swap(list[size_t(at)], list[size_t(at - 1)]);
            // A swap in the root's list changes no deck's content, but the write gives the store
            // the occasion to save the new order.
            store_.rewriteContent(match.parent == tree ? match.item : match.top);
            continue;
        }
        const bool outToRoot = match.grandparent == tree;
        // The first top-level deck stays; top-level folders hold decks, so a card stays in its deck.
        if (match.parent == tree || (outToRoot && !match.item.isDeck()))
            continue;
        list.erase(list.begin());
        // Saving comes first for a deck that moves out to the root, and its old top-level deck is
        // written last, so the deck is stored in its new folder before the old content loses it.
        placeBefore(match.grandparent, match.parent.get(), match.item, match.top);
        if (outToRoot) {
            // Assets are copied, not moved, because cards that stay behind may use the same keys.
            store_.copyAssets(match.top, match.item, assetKeysUnder(match.item));
            store_.saveDeck(match.top);
        }
    }
}

void TreeManager::tryMoveDown(const ItemId &id)
{
    for (const Match &match : findMatches(id, {.firstPerList = true})) {
        ItemList &list = changing(*match.parent);
        const qsizetype at = indexOf(list, match.item.object());
        if (at < 0 || at + 1 >= qsizetype(list.size()))
            continue;
        std::swap(list[size_t(at)], list[size_t(at + 1)]);
        store_.rewriteContent(match.parent == tree ? match.item : match.top);
    }
}

// Moves an item to the front of the deck that directly follows it in the same list.
void TreeManager::tryMoveUnder(const ItemId &id)
{
    for (const Match &match : findMatches(id, {.firstPerList = true, .needsDeckAfter = true})) {
        ItemList &list = changing(*match.parent);
        const qsizetype at = indexOf(list, match.item.object());
        // The neighbour is checked again because an edit at an earlier match may have changed this
        // list.
        if (at < 0 || at + 1 >= qsizetype(list.size()) || !list[size_t(at + 1)].isDeck())
            continue;
        // Held as a copy, since the erase below shifts the list and a reference would then point
        // at another item.
        const Item receiver = list[size_t(at + 1)];
        list.erase(list.begin() + at);
        ItemList &into = changing(*receiver.deck());
        into.insert(into.begin(), match.item);
        if (match.parent != tree) {
            // Both lists lie under the same top-level item here, so one write covers the removal
            // and the insertion.
            writeTop(match);
            continue;
        }
        // The receiving deck is written before the moved deck's folder goes, so a
        // crash in between can leave the deck twice but never lose it.
        store_.rewriteContent(receiver);
        store_.moveAssets(match.item, receiver);
        store_.deleteDeck(match.item);
    }
}

// Deletes every match, in the root's list together with its folder. Matches inside a matched deck
// are not gathered, as they go with it.
void TreeManager::tryDeleteWhole(const ItemId &id)
{
    for (const Match &match : findMatches(id, {})) {
        ItemList &list = changing(*match.parent);
        const qsizetype at = indexOf(list, match.item.object());
        if (at < 0)
            continue;
        list.erase(list.begin() + at);
        if (match.parent == tree)
            store_.deleteDeck(match.item);
        else
            writeTop(match);
    }
}

void TreeManager::tryDeleteContents(const ItemId &id)
{
    for (const Match &match : findMatches(id, {.decksOnly = true})) {
        // A new list: a copied deck may share the old one.
        match.item.deck()->list = std::make_shared<ItemList>();
        writeTop(match);
    }
}

// The card is recognised by its address, and each place that holds it receives the same new
// object. Returns the top-level item of the first place, or nothing when the card is not in the
// tree.
std::optional<Item> TreeManager::tryReplaceCard(const QNCard &card, const QNCard &edited)
{
    const auto replacement = std::make_shared<QNCard>(edited);
    std::optional<Item> top;
    replaceCard(*tree, &card, replacement, nullptr, top);
    return top;
}

void TreeManager::replaceCard(Deck &deck, const QNCard *card, const CardPtr &replacement, const Item *top,
                              std::optional<Item> &firstTop)
{
    ItemList &list = *deck.list;
    for (size_t i = 0; i < list.size(); ++i) {
        const Item &item = list[i];
        if (item.object() == card) {
            const Item replaced(replacement);
            // The store hears of the exchange while the old item is still in the list, so that the
            // new one can take over its folder.
            if (!top)  // a card of the root's list is a top-level item of its own
                store_.replaceTopLevel(item, replaced);
            if (!firstTop)
                firstTop = top ? *top : replaced;
            changing(deck)[i] = replaced;
        } else if (Deck *sub = item.deck()) {
            const Item subTop = top ? *top : item;
            replaceCard(*sub, card, replacement, &subTop, firstTop);
        }
    }
}

// At most one deck is switched in each list, the first with the identifier.
void TreeManager::trySwitchHiddenBoolean(const ItemId &id)
{
    for (const Match &match : findMatches(id, {.decksOnly = true, .firstPerList = true}))
        match.item.deck()->hidden = !match.item.deck()->hidden;
}
