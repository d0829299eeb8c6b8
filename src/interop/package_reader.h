#pragma once

#include "core/records/deck.h"
#include "core/records/result.h"
#include "interop/read_limits.h"

#include <QMap>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// What an import brought in, and what of the package has no place in our cards.
struct ImportSummary {
    qint64 decks = 0;
    qint64 cards = 0;
    qint64 files = 0;
    qint64 taggedNotes = 0;
    qint64 styledNoteTypes = 0;
    qint64 scripts = 0;
    qint64 suspendedCards = 0;  // imported as ordinary cards
    qint64 emptyCards = 0;      // left out: nothing on the front
    qint64 missingFiles = 0;
    qint64 flattenedDecks = 0;  // nested deeper than we keep; their levels joined in one name
    QMap<QString, qint64> unknownFilters;
    QMap<QString, qint64> unknownFields;

    // One line for each thing of the package that has no place here, for the user.
    QStringList lines() const;
};

// Decks read from a package, already written, content and assets, each into a folder
// of its own under a hidden folder of the saves folder; they join the collection by
// addImportedPackage, or go with discardImportedPackage.
struct ImportedPackage {
    std::vector<DeckPtr> decks;  // the top-level decks
    QStringList folders;         // the written folder of each
    QString staging;             // the hidden folder holding them
    ImportSummary summary;
};

using ImportProgress = std::function<void(qint64 done, qint64 total)>;

// Reads an .apkg or .colpkg file of any generation. Runs on a worker thread: it touches
// no tree, only the hidden folder it makes under savesFolder. Any failure, or the cancel
// flag, leaves nothing behind and gives a message that says what was wrong.
Result<ImportedPackage> readPackage(const QString &packagePath, const QString &savesFolder, const ImportProgress &progress,
                                    const std::atomic_bool &cancel, const ReadLimits &limits = {});
