#include "asset_names.h"

#include "exchange_limits.h"

#include <QString>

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
    return QString::fromUtf8(base).toUtf8() == base;
}
