#include "interop/package_import.h"

#include "core/records/unique_ids.h"
#include "core/tree/tree.h"
#include "interop/package_reader.h"

#include <QDir>

QString addImportedPackage(TreeManager &tree, ImportedPackage &package)
{
    // The identifiers were drawn on the worker; one the tree holds already is drawn
    // again, and the content rewritten when the deck is added.
    TakenIds taken;
    taken.addUnder(*tree.tree);
    for (const DeckPtr &deck : package.decks)
        taken.renew(Item(deck));
    QString error = tree.addWrittenDecks(package.decks, package.folders);
    discardImportedPackage(package);
    if (!error.isEmpty())
        return QStringLiteral("Could not import the package: %1. Nothing was imported.").arg(error);
    return QString();
}

void discardImportedPackage(ImportedPackage &package)
{
    if (!package.staging.isEmpty())
        QDir(package.staging).removeRecursively();
    package.staging.clear();
}
