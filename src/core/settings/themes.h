#pragma once

#include <QHash>
#include <QString>

// Nine ARGB colours. The screens use three roles: base (the base fields),
// highlight, and accent (the accent fields).
struct ColorTheme {
    quint32 base1;
    quint32 base2;
    quint32 base3;
    quint32 highlight;
    quint32 base4;
    quint32 base5;
    quint32 accent1;
    quint32 accent2;
    quint32 accent3;

    bool operator==(const ColorTheme &) const = default;
};

size_t qHash(const ColorTheme &theme, size_t seed = 0);

const ColorTheme &originalTheme();
// Theme name to theme, for reading the settings.
const QHash<QString, ColorTheme> &stringMap();
// Theme to theme name, for writing the settings back.
const QHash<ColorTheme, QString> &themeMap();
