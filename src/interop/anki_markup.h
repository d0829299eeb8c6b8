#pragma once

#include <QString>

#include <functional>

// What a face held that our cards have no place for, or that could not be found.
struct MarkupLeftovers {
    qint64 scripts = 0;
    qint64 styles = 0;
    qint64 missingFiles = 0;
};

// Gives the asset key for a media file name of the package, or "" when it has no such file.
using MediaKeyLookup = std::function<QString(const QString &fileName)>;

// Turns a filled face of the other program into our markup: pictures and sounds name
// the deck's assets by placeholder, formulas become <tex>, scripts and style sheets go.
QString convertFace(const QString &face, const MediaKeyLookup &keyFor, MarkupLeftovers &leftovers);
