#pragma once

#include <QString>

// Asset keys are this many decimal digits, in placeholders and at the start of file names.
constexpr qsizetype assetKeyLength = 32;

// Card content names an asset by its key between two marks: "!!!!!" + digits + "!!!!!".
constexpr QLatin1String assetPlaceholderMark("!!!!!");

inline QString assetPlaceholder(const QString &key) { return QString(assetPlaceholderMark) + key + assetPlaceholderMark; }
