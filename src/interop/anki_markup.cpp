/*
 * Rewrites a rendered card face in a chain of regular expression passes, each working on the
 * result of the one before. convertFace removes scripts and style sheets, swaps picture and sound
 * names for asset placeholders and wraps formulas in a tex element. The keyFor callback resolves
 * media names, and what is dropped or not found is added to leftovers, so one object can gather
 * the counts of many faces.
 */
#include "interop/anki_markup.h"

#include "core/rules/asset_placeholders.h"
#include "interop/anki_templates.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Copies the text between matches and puts the result of with in place of each match, left to
// right. That result is not searched again by the same pattern.
QString replaceAll(const QString &text, const QRegularExpression &pattern,
                   const std::function<QString(const QRegularExpressionMatch &)> &with)
{
    QString out;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(text).sliced(last, match.capturedStart() - last);
        out += with(match);
        last = match.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

// A name as written in a face: character references decoded, and as a URL path when that is what finds it.
QString mediaKey(const QString &written, const MediaKeyLookup &keyFor)
{
    // The name as written goes first, since a file name may itself hold a percent sign; then
    // "my%20cat.png" is tried as "my cat.png".
    const QString name = plainText(written);
    if (QString key = keyFor(name); !key.isEmpty())
        return key;
    return keyFor(QUrl::fromPercentEncoding(name.toUtf8()));
}

}  // namespace

QString convertFace(const QString &face, const MediaKeyLookup &keyFor, MarkupLeftovers &leftovers)
{
    using RE = QRegularExpression;
    constexpr auto options = RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption;
    static const RE script(QStringLiteral("<script\\b.*?(</script\\s*>|$)"), options);
    static const RE style(QStringLiteral("<style\\b.*?(</style\\s*>|$)"), options);
    // Group 1 is the tag up to the value. One of groups 3 to 5 holds the value, depending on its
    // quotes, and the others are empty, so joining the three gives it.
    static const RE picture(QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"), options);
    static const RE sound(QStringLiteral("\\[sound:([^\\]]*)\\]"));
    static const RE formula(QStringLiteral("\\[latex\\](.*?)\\[/latex\\]|\\[\\$\\$\\](.*?)\\[/\\$\\$\\]|\\[\\$\\](.*?)\\[/\\$\\]"
                                           "|\\\\\\[(.*?)\\\\\\]|\\\\\\((.*?)\\\\\\)"),
                          options);

    // Scripts and styles go first, so nothing inside them is taken for a picture, sound or
    // formula. One that is not closed runs to the end of the face.
    QString text = replaceAll(face, script, [&](const auto &) {
        ++leftovers.scripts;
        return QString();
    });
    text = replaceAll(text, style, [&](const auto &) {
        ++leftovers.styles;
        return QString();
    });
    text = replaceAll(text, picture, [&](const QRegularExpressionMatch &m) {
        const QString written = m.captured(3) + m.captured(4) + m.captured(5);
        if (written.contains(QLatin1Char(':')))  // a link elsewhere; the viewer shows none
            return m.captured(0);
        const QString key = mediaKey(written, keyFor);
        if (key.isEmpty())
            ++leftovers.missingFiles;
        return m.captured(1) + QLatin1Char('"') + (key.isEmpty() ? QString() : assetPlaceholder(key)) + QLatin1Char('"');
    });
    text = replaceAll(text, sound, [&](const QRegularExpressionMatch &m) {
        const QString key = mediaKey(m.captured(1), keyFor);
        // A sound that is not found disappears from the face, while a picture stays with an empty
        // src.
        if (key.isEmpty()) {
            ++leftovers.missingFiles;
            return QString();
        }
        return QStringLiteral("<audio src=\"") + assetPlaceholder(key) + QStringLiteral("\" autoplay muted></audio>");
    });
    return replaceAll(text, formula, [](const QRegularExpressionMatch &m) {
        QString source;
        for (int i = 1; i <= 5; ++i)
            source += m.captured(i);
        return QStringLiteral("<tex>") + source + QStringLiteral("</tex>");
    });
}
