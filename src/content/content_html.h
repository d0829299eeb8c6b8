#pragma once

#include <QString>
#include <QStringList>

class TexRenderer;

// A card face turned into HTML for the viewer, with the sounds it asks to play by themselves.
struct ContentHtml {
    QString body;
    QStringList autoplaySources;
};

// Longest body, in characters, that is shown; a longer face shows a short notice instead.
constexpr qsizetype contentBodyLimit = 4 * 1024 * 1024;

// Parses the text (placeholders already resolved) as an HTML fragment by the HTML
// parsing rules and writes it out again with the content's own elements replaced:
// tex typeset, a flex div as a box of plain text, img read from a local file,
// audio as nothing, its content included. Decks come from other people, so nothing
// that could run or load from elsewhere is written out: pictures and sounds come only
// from files directly inside assetsFolder, the assets folder of the face's top-level
// deck (none when it is empty).
ContentHtml renderContentHtml(const QString &text, TexRenderer &tex, const QString &assetsFolder);

// The whole page for the viewer around a rendered body.
QString contentDocument(const QString &body);
