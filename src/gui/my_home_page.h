#pragma once

#include "content_services.h"
#include "deck_commands.h"
#include "item_id.h"

#include <QWidget>

struct AppState;
class DeckListModel;
class DeckListView;
class KeepOpenMenu;
class QMenu;
class QPushButton;
class QStackedWidget;
class SettingsBlock;
class StatusLine;

// The one screen: an app bar with the "Tools" and "Settings" menus, the body
// (deck list, study panel or finished panel) and the status line. Everything it
// shows is derived from the session and the tree at every rebuild.
class MyHomePage : public QWidget {
    Q_OBJECT
public:
    MyHomePage(AppState &state, ContentServices &content, QWidget *parent = nullptr);

    void rebuild();
    DeckCommands &commands() { return commands_; }
    StatusLine *statusLine() const { return statusLine_; }
    ContentServices &content() { return content_; }

private:
    QWidget *buildAppBar();
    QWidget *buildDeckListArea();
    QWidget *buildEmptyStrip();
    void tapLabel(const ItemId &id);

    AppState &state_;
    ContentServices &content_;
    DeckCommands commands_;
    DeckListModel *rows_;
    DeckListView *list_;
    QWidget *emptyStrip_;
    QStackedWidget *body_;
    KeepOpenMenu *toolsMenu_;
    QMenu *settingsMenu_;
    SettingsBlock *settingsBlock_;
    StatusLine *statusLine_;
};
