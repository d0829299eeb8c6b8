#pragma once

#include "interop/anki_collection.h"

#include <QMap>
#include <QString>

// Names in templates that our cards have no use for, with how often they were met.
struct TemplateLeftovers {
    QMap<QString, qint64> unknownFilters;
    QMap<QString, qint64> unknownFields;
};

struct CardFaces {
    QString front;
    QString back;
};

// Fills the note type's template for the card: {{Field}}, {{FrontSide}}, sections
// {{#F}}...{{/F}} and {{^F}}...{{/F}}, the filters text, hint, type and cloze. A cloze
// card of number n shows [...] (or its hint) for each cloze n on the front and the
// answer in bold on the back.
CardFaces fillTemplates(const AnkiNoteType &type, const AnkiNote &note, int ordinal, const QString &deckName,
                        TemplateLeftovers &leftovers);

// The side of a field's clozes for cloze number n (1 and up).
QString renderCloze(const QString &text, int number, bool back);
// Which cloze numbers the text uses.
QList<int> clozeNumbers(const QString &text);
// The text without its tags and with the common character references decoded.
QString plainText(const QString &html);
