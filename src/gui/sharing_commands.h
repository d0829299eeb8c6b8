#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ExchangeClient;
class StatusLine;
struct ColorTheme;
struct DeckPanelState;
struct SessionData;

// The "Port" commands: Import fetches the decks picked in the collection search
// and adds them to the tree, Export publishes the selected top-level deck. The
// work goes on in the background after the panel closes; its progress and
// failures go to the status line.
class SharingCommands {
public:
    SharingCommands(SessionData &sesD, DeckPanelState &panelState, const ColorTheme &theme, ExchangeClient &client,
                    StatusLine &status, QWidget *panelHost, std::function<void()> rebuild);

    void importDecks();
    void exportDeck();

private:
    QWidget *importButtons();
    void runImport();
    void setImporting(bool importing);
    void exit();

    SessionData &sesD_;
    DeckPanelState &panelState_;
    const ColorTheme &theme_;
    ExchangeClient &client_;
    StatusLine &status_;
    QPointer<QWidget> panelHost_;
    std::function<void()> rebuild_;
    bool importing_ = false;
};
