#include "exchange/asset_names.h"

#include "core/rules/name_rules.h"
#include "exchange/exchange_limits.h"

#include <QString>

bool isValidAssetFileName(QByteArrayView name)
{
    if (name.size() > limits::assetNameBytes)
        return false;
    // Names are kept as text: they must be valid UTF-8.
    const QString text = QString::fromUtf8(name);
    return text.toUtf8() == name && isSafeAssetFileName(text);
}
