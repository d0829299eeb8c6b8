#include "content/placeholders.h"

#include "core/rules/asset_placeholders.h"

#include <QRegularExpression>

QString resolvePlaceholders(const QString &text, const AssetLookup &lookup)
{
    static const QRegularExpression placeholder(QRegularExpression::escape(assetPlaceholderMark) + QStringLiteral("([0-9]+)")
                                                + QRegularExpression::escape(assetPlaceholderMark));
    QString resolved = text;
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch match = placeholder.match(resolved, from);
        if (!match.hasMatch())
            return resolved;
        const QString path = lookup(match.captured(1));
        resolved.replace(match.capturedStart(), match.capturedLength(), path);
        // Go on after the path: a path that itself looks like a placeholder is not looked up again.
        from = match.capturedStart() + path.size();
    }
}
