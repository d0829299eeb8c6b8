/*
 * Holds the colour theme and the tables that lead from name to theme and back; a theme must stand
 * in both tables, or it could not be loaded or saved by name.
 */
#include "core/settings/themes.h"

size_t qHash(const ColorTheme &t, size_t seed)
{
    // Takes in the same nine fields that operator== compares, so equal themes hash alike.
    return qHashMulti(seed, t.base1, t.base2, t.base3, t.highlight, t.base4, t.base5, t.accent1, t.accent2, t.accent3);
}

const ColorTheme &originalTheme()
{
    static const ColorTheme theme{0xFFA4D396, 0xFFA4D396, 0xFFA4D396, 0xFFB8DFAC, 0xFFA4D396,
                                  0xFFA4D396, 0xFF3F6836, 0xFF3F6836, 0xFF3F6836};
    return theme;
}

const QHash<QString, ColorTheme> &stringMap()
{
    static const QHash<QString, ColorTheme> map{{QStringLiteral("original"), originalTheme()}};
    return map;
}

const QHash<ColorTheme, QString> &themeMap()
{
    static const QHash<ColorTheme, QString> map{{originalTheme(), QStringLiteral("original")}};
    return map;
}
