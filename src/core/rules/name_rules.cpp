#include "core/rules/name_rules.h"

#include <QList>
#include <QString>

namespace {

// The joiners (U+200C, U+200D) take no room either, but belong to the spelling of words
// in several scripts and to emoji.
bool misleads(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))  // C0 and C1 controls
        return true;
    switch (c) {
    case 0x061C:  // Arabic letter mark
    case 0x180E:  // Mongolian vowel separator
    case 0x200B:  // zero width space
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0x2060:  // word joiner
    case 0xFEFF:  // zero width no-break space
        return true;
    default:
        // Embeddings, overrides and isolates.
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

// Characters a file manager, a terminal or another system may show or take as a path
// separator.
bool looksLikeSeparator(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case 0x2044:  // fraction slash
    case 0x2215:  // division slash
    case 0x2216:  // set minus
    case 0x2571:  // box drawings diagonal
    case 0x2572:
    case 0x27CB:  // rising and falling diagonals
    case 0x27CD:
    case 0x29F5:  // reverse solidus operator
    case 0x29F8:  // big solidus
    case 0x29F9:  // big reverse solidus
    case 0xFE68:  // small reverse solidus
    case 0xFF0F:  // fullwidth solidus
    case 0xFF3C:  // fullwidth reverse solidus
    case 0x1F67C:  // very heavy solidus
    case 0x1F67D:  // very heavy reverse solidus
        return true;
    default: {
        // Characters whose compatibility form holds a slash.
        const QString folded = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
        return folded.contains(QLatin1Char('/')) || folded.contains(QLatin1Char('\\'));
    }
    }
}

}  // namespace

bool readsAsWritten(QStringView name)
{
    if (!name.isValidUtf16())
        return false;
    for (char32_t c : name.toUcs4()) {
        if (misleads(c))
            return false;
    }
    return true;
}

bool isSafeAssetFileName(QStringView name)
{
    if (name.size() <= assetKeyLength + 1 || name[assetKeyLength] != QLatin1Char('-'))
        return false;
    for (qsizetype i = 0; i < assetKeyLength; ++i) {
        if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9'))
            return false;
    }
    const QStringView base = name.sliced(assetKeyLength + 1);
    if (base.contains(QLatin1String("..")) || !readsAsWritten(base))
        return false;
    for (char32_t c : base.toUcs4()) {
        if (looksLikeSeparator(c))
            return false;
    }
    return true;
}
