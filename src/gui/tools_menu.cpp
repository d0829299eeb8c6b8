/*
 * Builds a menu tree whose entries run deck commands or functions handed in by the caller.
 * buildToolsMenu() makes the root and fills it from top to bottom, so the order of its calls is
 * the order on screen. The two helpers do the repeated wiring: one makes a nested menu, the other
 * an entry with its name, tooltip and action. Each entry also states whether the menu closes after
 * use, which suits commands that are often repeated, such as moving an item several steps.
 */
#include "gui/tools_menu.h"

#include "gui/deck_commands.h"
#include "gui/keep_open_menu.h"

namespace {

enum class AfterUse { Closes, StaysOpen };

// The function is copied into the connection, so the caller may pass a temporary. With the menu as
// the context object, the connection ends when the menu is destroyed.
void addEntry(KeepOpenMenu *menu, const char *objectName, const QString &label, const QString &tooltip,
              AfterUse afterUse, const std::function<void()> &run)
{
    QAction *action = menu->addAction(label);
    action->setObjectName(QLatin1String(objectName));
    action->setToolTip(tooltip);
    if (afterUse == AfterUse::StaysOpen)
        KeepOpenMenu::keepMenuOpen(action);
    QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
}

KeepOpenMenu *addSubmenu(KeepOpenMenu *menu, const char *objectName, const QString &title)
{
    // addMenu() does not take ownership, so the parent given here is what deletes the submenu
    // along with the menu above it.
    auto *submenu = new KeepOpenMenu(title, menu);
    submenu->setObjectName(QLatin1String(objectName));
    // QMenu hides the tooltips of its actions by default, and the setting belongs to a single
    // menu, so each submenu needs it as well as the root.
    submenu->setToolTipsVisible(true);
    menu->addMenu(submenu);
    return submenu;
}

}  // namespace

KeepOpenMenu *buildToolsMenu(QWidget *parent, DeckCommands &commands, const std::function<void()> &importDecks,
                             const std::function<void()> &exportDeck, const std::function<void()> &importFile)
{
    auto *tools = new KeepOpenMenu(parent);
    tools->setObjectName(QStringLiteral("toolsMenu"));
    tools->setToolTipsVisible(true);
    // The entries keep this pointer for as long as the menu lives, so the commands object must
    // outlive the menu.
    DeckCommands *c = &commands;

    KeepOpenMenu *add = addSubmenu(tools, "addMenu", QStringLiteral("Add"));
    addEntry(add, "addDeckAction", QStringLiteral("Add Deck"), QStringLiteral("Create a top level deck"), AfterUse::Closes,
             [c] { c->addDeck(); });
    addEntry(add, "addSubdeckAction", QStringLiteral("Add Subdeck"), QStringLiteral("Create a deck under the selected one"),
             AfterUse::Closes, [c] { c->addSubdeck(); });
    addEntry(add, "addCardAction", QStringLiteral("Add Card"), QStringLiteral("Create a card under the selected deck"),
             AfterUse::Closes, [c] { c->addCard(); });

    KeepOpenMenu *move = addSubmenu(tools, "moveMenu", QStringLiteral("Move"));
    addEntry(move, "moveUpAction", QStringLiteral("Move Up"), QStringLiteral("Move the selected item up/out"),
             AfterUse::StaysOpen, [c] { c->moveUp(); });
    addEntry(move, "moveDownAction", QStringLiteral("Move Down"), QStringLiteral("Move the selected item down"),
             AfterUse::StaysOpen, [c] { c->moveDown(); });
    addEntry(move, "moveUnderAction", QStringLiteral("Move Under"), QStringLiteral("Move the selected item into a deck"),
             AfterUse::StaysOpen, [c] { c->moveUnder(); });

    // Whether to close is decided once edit() has returned, since only then can panelOpen() tell
    // if the command brought up a panel.
    addEntry(tools, "editAction", QStringLiteral("Edit"), QStringLiteral("Change the data on the selected item"),
             AfterUse::StaysOpen, [c, tools] {
                 c->edit();
                 // The menu stays open for another command, but not over a panel.
                 if (c->panelOpen())
                     tools->close();
             });

    KeepOpenMenu *port = addSubmenu(tools, "portMenu", QStringLiteral("Port"));
    // These three entries hold copies of the caller's functions, but whatever those functions
    // refer to must still exist when an entry is chosen.
    addEntry(port, "importAction", QStringLiteral("Import"), QStringLiteral("Get a top-level deck from the collection"),
             AfterUse::Closes, importDecks);
    addEntry(port, "exportAction", QStringLiteral("Export"), QStringLiteral("Shair a top-level deck to others"),
             AfterUse::Closes, exportDeck);
    addEntry(port, "importFileAction", QStringLiteral("Import File…"),
             QStringLiteral("Bring in the decks of a package from another flashcard program"), AfterUse::Closes, importFile);

    addEntry(tools, "statisticsAction", QStringLiteral("Statistics"),
             QStringLiteral("Cards due and answers given in the selected deck"), AfterUse::Closes,
             [c] { c->statistics(); });

    KeepOpenMenu *remove = addSubmenu(tools, "deleteMenu", QStringLiteral("Delete"));
    addEntry(remove, "deleteContentsAction", QStringLiteral("Delete Contents"),
             QStringLiteral("Deletes the contents of the selected deck"), AfterUse::Closes, [c] { c->deleteContents(); });
    addEntry(remove, "deleteWholeAction", QStringLiteral("Delete Whole"),
             QStringLiteral("Deletes the selected item and what it contains"), AfterUse::Closes, [c] { c->deleteWhole(); });
    return tools;
}
