#pragma once

#include "core/records/item.h"

#include <QString>

struct ImportedPackage;
class TreeManager;

// On the UI thread, after readPackage: the package's decks join the end of the top
// level, their folders moved into place. Whole or nothing: on failure the tree and the
// saves folder are as they were, and the message says why.
QString addImportedPackage(TreeManager &tree, ImportedPackage &package);

// Drops a read package that is not to be added.
void discardImportedPackage(ImportedPackage &package);
