#pragma once

#include <QString>

#include <optional>

// A text field's text and selection, as the card editor's toolbar reads and writes them.
struct FieldEdit {
    QString text;
    qsizetype base = 0;    // where the selection starts
    qsizetype extent = 0;  // where it ends; equal to base for a caret

    bool operator==(const FieldEdit &) const = default;
};

// Wraps the selection in <tag extra>…</tag>, or puts both tags at the caret with
// the caret between them. The result is empty when the selection is invalid.
std::optional<FieldEdit> applyTag(const FieldEdit &field, const QString &tag, const QString &extra = {});
// The same element, with the caret after it: what is typed next follows a picture or a
// sound instead of going into it.
std::optional<FieldEdit> insertElement(const FieldEdit &field, const QString &tag, const QString &extra);
// "\frac{}{}" at the caret, which moves after it; nothing with a selection.
std::optional<FieldEdit> insertFraction(const FieldEdit &field);
// "<br>" at the caret, which moves after it; nothing with a selection.
std::optional<FieldEdit> insertLineBreak(const FieldEdit &field);

// A fresh asset key: 32 random decimal digits.
QString newAssetKey();
