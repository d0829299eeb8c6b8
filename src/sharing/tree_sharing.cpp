#include "sharing/tree_sharing.h"

#include "core/records/unique_ids.h"
#include "core/tree/tree.h"
#include "sharing/exchange_client.h"

Result<Item> exportDeck(const TreeManager &tree, ExchangeClient &client, const ItemId &id)
{
    const auto item = tree.getItemFromId(id);
    if (!item)
        return Result<Item>::failure(QStringLiteral("Nothing to publish: no deck has the id %1").arg(id.toString()));
    if (!item->isDeck())
        return Result<Item>::failure(QStringLiteral("A card cannot be published; select a top-level deck"));
    const auto top = tree.getTopDeckFromId(id);
    if (!top || top->object() != item->object())
        return Result<Item>::failure(QStringLiteral("Only a top-level deck can be published; %1 is inside another deck")
                                         .arg(item->deck()->name));
    client.exportSave(*item);
    return *item;
}

Item addFetchedDeck(TreeManager &tree, const Deck &deck)
{
    // The same deck may already be in the collection, or come twice: its items get
    // fresh identifiers where the tree holds theirs, on a copy of their own.
    const Item own = copyWithOwnItems(Item(std::make_shared<Deck>(deck)));
    TakenIds taken;
    taken.addUnder(*tree.tree);
    taken.renew(own);
    tree.addDeck(*own.deck());
    return tree.tree->list->back();
}
