#pragma once

#include <QIcon>

// The card editor's toolbar pictures, drawn here so they look the same on every desktop.
enum class EditorIcon {
    Bold,
    Italic,
    Underline,
    Superscript,
    Subscript,
    CentredBox,
    LineBreak,
    AlignLeft,
    AlignCentre,
    AlignRight,
    Picture,
    SoundWave,
};

QIcon editorIcon(EditorIcon which, const QColor &ink);
