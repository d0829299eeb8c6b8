#include "asset_names.h"

#include "exchange_limits.h"

#include <QList>
#include <QString>

namespace {

// Characters that would make a name read otherwise than it is: controls that
// reorder the text around them or break its line, and signs drawn like a slash
// or a backslash.
bool misleads(char32_t c)
{
    if (c >= 0x80 && c <= 0x9F)  // C1 controls
        return true;
    switch (c) {
    case 0x061C:  // Arabic letter mark
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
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
    default:
        // Embeddings, overrides and isolates.
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

}  // namespace

bool isValidAssetFileName(QByteArrayView name)
{
    constexpr qsizetype keyLength = 32;
    if (name.size() <= keyLength + 1 || name.size() > limits::assetNameBytes || name[keyLength] != '-')
        return false;
    for (qsizetype i = 0; i < keyLength; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    const QByteArrayView base = name.sliced(keyLength + 1);
    if (base.contains("..") || base.contains('/') || base.contains('\\'))
        return false;
    for (char c : base) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    // Names are kept as text: they must be valid UTF-8.
    const QString text = QString::fromUtf8(base);
    if (text.toUtf8() != base)
        return false;
    for (char32_t c : text.toUcs4()) {
        if (misleads(c))
            return false;
    }
    return true;
}
