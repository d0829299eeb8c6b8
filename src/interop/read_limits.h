#pragma once

#include <QtGlobal>

// Bounds on what a package may make us read: a hostile file must not fill the memory
// or the disk before it is found out.
struct ReadLimits {
    qint64 entryBytes = qint64(2) << 30;   // any one file inflated from the package
    qint64 inflationRatio = 100;           // inflated size over stored size, for files past inflationFloor
    qint64 inflationFloor = qint64(1) << 20;
    qint64 fieldBytes = qint64(8) << 20;   // one field of a note
    int deckDepth = 32;                     // deeper levels join the name of the deepest deck kept
};
