/*
 * Splits an inline style into a map of lower-cased declarations, from which the flex box test and
 * its measurements are then read.
 */
#include "content/style_grammar.h"

QMap<QString, QString> parseStyle(const QString &text)
{
    QMap<QString, QString> declarations;
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        if (piece.trimmed().isEmpty())
            continue;
        const qsizetype colon = piece.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        declarations.insert(piece.left(colon).trimmed().toLower(), piece.mid(colon + 1).trimmed().toLower());
    }
    return declarations;
}

std::optional<FlexBox> flexBoxOf(const QString &style)
{
    const QMap<QString, QString> declarations = parseStyle(style);
    // A missing name yields an empty string, so a style without "display" fails here too;
    // lower-casing in parseStyle lets "Display: FLEX" pass.
    if (declarations.value(QStringLiteral("display")) != QLatin1String("flex"))
        return std::nullopt;
    FlexBox box;
    box.centred = declarations.value(QStringLiteral("justify-content")) == QLatin1String("center")
        && declarations.value(QStringLiteral("align-items")) == QLatin1String("center");
    const QString height = declarations.value(QStringLiteral("height"));
    // "120px" gives 120, while "50%", "-5px" and a bare "px" leave the height unset.
    if (height.endsWith(QLatin1String("px"))) {
        bool ok = false;
        const double pixels = QString(height).remove(QStringLiteral("px")).toDouble(&ok);
        // A height that is not a number gives the text's own height.
        if (ok && pixels >= 0)
            box.height = pixels;
    }
    return box;
}
