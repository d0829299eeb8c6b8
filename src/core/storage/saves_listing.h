#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// An entry of the saves folder as start-up finds it. Only lstat looks at it:
// nothing but a deck's content file is ever opened, and no link is followed, so
// a deck is never read from, or written to, a place outside the saves folder.
struct SavesEntry {
    QString name;         // the folder name, or empty when it is not UTF-8
    QString shownName;    // the name as a message shows it (see readableFileName)
    QString problem;      // why it cannot be loaded as a deck, or empty
    QString contentPath;  // the content file to read when there is no problem
};

struct SavesListing {
    QList<SavesEntry> entries;
    QString error;  // set when the saves folder itself could not be read
};

// Every entry but the leftovers of interrupted file work (".removed-", ".part-") and the
// file of the decks' order, which are not decks.
SavesListing listSaves(const QString &savesDirectory);

// The name as a person can read it and find it again: bytes that are not UTF-8,
// and control characters, appear as \xNN.
QString readableFileName(const QByteArray &name);
