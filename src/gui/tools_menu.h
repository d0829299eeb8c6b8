#pragma once

#include <functional>

class DeckCommands;
class KeepOpenMenu;
class QWidget;

// The "Tools" drop-down: Add, Move, Edit, Port, Statistics and Delete.
// importDecks and exportDeck work with the exchange; importFile reads a package file.
KeepOpenMenu *buildToolsMenu(QWidget *parent, DeckCommands &commands, const std::function<void()> &importDecks,
                             const std::function<void()> &exportDeck, const std::function<void()> &importFile);
