#pragma once

#include "core/records/result.h"
#include "interop/read_limits.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// What we take from another program's collection: note types, decks, notes and cards.
struct AnkiTemplate {
    QString name;
    QString front;
    QString back;
};

struct AnkiNoteType {
    QString name;
    bool cloze = false;
    QStringList fields;
    QList<AnkiTemplate> templates;  // by ordinal
    bool styled = false;            // has styling of its own
};

struct AnkiNote {
    qint64 noteType = 0;
    QStringList fields;
    QString tags;
};

struct AnkiCard {
    qint64 note = 0;
    int ordinal = 0;
    qint64 deck = 0;
    bool suspended = false;
};

struct AnkiCollection {
    QHash<qint64, AnkiNoteType> noteTypes;
    QHash<qint64, QStringList> decks;  // the names of a deck's levels, top first
    QHash<qint64, AnkiNote> notes;
    QList<AnkiCard> cards;  // in the order they were made
};

// Reads a collection file: schema 11 (note types and decks as JSON in "col") or
// schema 18 (tables of their own, settings as protocol buffers).
Result<AnkiCollection> readAnkiCollection(const QString &path, const ReadLimits &limits, const std::atomic_bool &cancel);
