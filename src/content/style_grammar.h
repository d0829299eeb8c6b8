#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The declarations of a style attribute: cut at ";", name before the first ":",
// value after it, both trimmed and lower-cased; a later name replaces an earlier one.
QMap<QString, QString> parseStyle(const QString &text);

// A div whose style says "display: flex" is shown as a box of plain text.
struct FlexBox {
    bool centred = false;           // "justify-content" and "align-items" both "center"
    std::optional<double> height;   // from a "height" ending in "px", in logical pixels
};
std::optional<FlexBox> flexBoxOf(const QString &style);
