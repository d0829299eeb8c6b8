#pragma once

#include "core/records/deck.h"
#include "core/records/result.h"

class ExchangeClient;
class ItemId;
class TreeManager;

// The tree manager's sharing commands. They live here because the tree is in the
// core library, which has no network.

// Publishes the item with that id, which must be a top-level deck. A card, a deck
// below the top level or no item at all fails at once, before any sign-in;
// otherwise the publication is started detached and the deck given back.
Result<Item> exportDeck(const TreeManager &tree, ExchangeClient &client, const ItemId &id);

// Adds a fetched deck at the end of the top level (addDeck stores a copy with a new
// id) and gives the new item, whose assets folder receives the deck's files. Its
// items share no identifier with the tree's.
Item addFetchedDeck(TreeManager &tree, const Deck &deck);
