#pragma once

#include <QString>

// A collection as heavy users keep it: five top-level decks, each of chapters holding
// sections of cards, every deck expanded, about 530 bytes of stored text a card.
// Writes it where the program keeps its decks under `appDirectory`.
void writeScaleCollection(const QString &appDirectory, int cards);
