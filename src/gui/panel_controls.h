#pragma once

#include "gui/editing_panel.h"

#include <QString>

#include <functional>

class Deck;
struct DeckPanelState;
struct SessionData;

// Controls the command panels share.

// The outlined "Name" field, editing the given text as the user types.
QWidget *nameField(QString &controller, double panelWidth);
// "Shuffle: " and "Hidden by Default: " with their switches; a switch sets the
// panel's flag and the deck's field at once.
QWidget *deckFlagsRow(DeckPanelState &state, Deck &deck, const SetPanelState &setPanelState);
// A right-aligned row: a text button that cancels and a filled button that confirms.
QWidget *buttonsRow(double panelWidth, const QString &cancelText, std::function<void()> cancel,
                    const QString &confirmText, std::function<void()> confirm, const QString &confirmColor = {});
// "Are you sure?" with a red "Confirm", under `what`, which names what the deletion takes.
EditingPanel *confirmDeletionPanel(const QString &title, const QString &what, double width, SessionData &sesD,
                                   std::function<void()> confirm);

// The accent colour's filled-button look.
QString filledButtonStyle(const QString &background);
