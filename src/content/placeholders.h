#pragma once

#include <QString>

#include <functional>

// Gives the absolute path of the asset file for a key, or "" when there is none.
using AssetLookup = std::function<QString(const QString &key)>;

// Replaces every asset placeholder ("!!!!!" + digits + "!!!!!") in the text by
// the path of its asset file, or by nothing when there is no such file.
QString resolvePlaceholders(const QString &text, const AssetLookup &lookup);
