#pragma once

#include "core/records/card.h"
#include "core/records/deck.h"
#include "core/records/item.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ContentServices;
struct GlobalSettings;
struct SessionData;

// What the deck panels keep between openings.
struct DeckPanelState {
    QString topDeckNameController;  // the Add Deck panel's name
    QString deckNameController;     // the Add Subdeck and Edit Deck panels' name
    bool shuffle = false;
    bool hiddenByDefault = false;
};

// The "Tools" commands that change the tree, with their panels. Each acts on
// the selected item and rebuilds the main screen after a change.
class DeckCommands {
public:
    // `tell` puts why a command did nothing on the status line.
    DeckCommands(SessionData &sesD, GlobalSettings &settings, ContentServices &content, QWidget *panelHost,
                 std::function<void()> rebuild, std::function<void(const QString &)> tell);

    void addDeck();
    void addSubdeck();
    void addCard();
    void moveUp();
    void moveDown();
    void moveUnder();
    void edit();
    void deleteContents();
    void deleteWhole();
    // The statistics of the selected deck.
    void statistics();
    bool panelOpen() const;

    DeckPanelState state;

private:
    // The selected item; says so on the status line when there is none.
    std::optional<Item> selectedItem() const;
    // What a deletion of the item takes, named in its confirmation.
    QString describe(const Item &item, bool contentsOnly);
    // The Add Deck, Add Subdeck and Edit Deck panel: name, flags, Cancel and a confirming button.
    void showDeckPanel(const QString &title, QString &nameController, const DeckPtr &deck, const QString &confirmText,
                       std::function<void()> confirm);
    // The Add Card and Edit Card panel: the card editor, Cancel and a confirming button.
    void showCardPanel(const QString &title, const QNCard &card, const QString &confirmText, std::function<void()> confirm);
    void editCard(const CardPtr &card);

    SessionData &sesD_;
    GlobalSettings &settings_;
    ContentServices &content_;
    QWidget *panelHost_;
    std::function<void()> rebuild_;
    std::function<void(const QString &)> tell_;
};
