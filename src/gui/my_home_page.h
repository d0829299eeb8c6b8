#pragma once

#include "core/records/item_id.h"
#include "gui/content_services.h"
#include "gui/deck_commands.h"
#include "gui/package_import_command.h"
#include "gui/sharing_commands.h"

#include <QTimer>
#include <QWidget>

struct AppState;
class CardPanel;
class CardsDisplay;
class DeckListModel;
class ExchangeClient;
class DeckListView;
class KeepOpenMenu;
class QMenu;
class QPushButton;
class QVBoxLayout;
class SettingsBlock;
class StatusLine;

// The one screen: an app bar with the "Tools" and "Settings" menus, the body
// (deck list, study panel or finished panel) and the status line. Everything it
// shows is derived from the session and the tree at every rebuild.
class MyHomePage : public QWidget {
    Q_OBJECT
public:
    MyHomePage(AppState &state, ContentServices &content, ExchangeClient &exchange, QWidget *parent = nullptr);

    void rebuild();
    DeckCommands &commands() { return commands_; }
    SharingCommands &sharing() { return sharing_; }
    PackageImportCommand &packageImport() { return packageImport_; }
    StatusLine *statusLine() const { return statusLine_; }
    ContentServices &content() { return content_; }
    // What a double tap on a deck's label does.
    void studyDeck(const ItemId &id);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildAppBar();
    QWidget *buildDeckListArea();
    QWidget *buildEmptyStrip();
    QWidget *buildFinishedColumn();
    void tapLabel(const ItemId &id);
    void followCountChanges();
    void revealNewSelection();
    void summarizeStudy();

    AppState &state_;
    ContentServices &content_;
    StatusLine *statusLine_;
    DeckCommands commands_;
    SharingCommands sharing_;
    PackageImportCommand packageImport_;
    DeckListModel *rows_;
    DeckListView *list_;
    QWidget *emptyStrip_;
    QWidget *deckListArea_;
    QVBoxLayout *deckListMargins_ = nullptr;
    CardsDisplay *studyPanel_;
    CardPanel *finishedPanel_;
    KeepOpenMenu *toolsMenu_;
    QMenu *settingsMenu_;
    SettingsBlock *settingsBlock_;
    bool studyPrepared_ = false;
    QTimer countsTimer_;  // rebuilds the list when a card falls due
    ItemId revealed_;     // the selection last brought into view
};
