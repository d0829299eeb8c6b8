/*
 * Computes edits to a text field as new values: the given field stays as it is, and the result
 * carries the changed text with its new selection, or nothing when the selection does not fit. Tag
 * edits go through applyTag, while fixed snippets go through a helper that takes only a caret.
 */
#include "content/tag_edits.h"

#include "core/rules/asset_placeholders.h"

#include <QRandomGenerator>

namespace {

struct Range {
    qsizetype start;
    qsizetype end;
};

std::optional<Range> selectionOf(const FieldEdit &field)
{
    // A selection dragged backwards has its base after its extent, so both are put in order before
    // the bounds check.
    const qsizetype start = qMin(field.base, field.extent);
    const qsizetype end = qMax(field.base, field.extent);
    if (start < 0 || end > field.text.size())
        return std::nullopt;
    return Range{start, end};
}

std::optional<FieldEdit> insertAtCaret(const FieldEdit &field, const QString &insertion)
{
    const auto range = selectionOf(field);
    if (!range || range->start != range->end)
        return std::nullopt;
    const qsizetype caret = range->start + insertion.size();
    return FieldEdit{QString(field.text).insert(range->start, insertion), caret, caret};
}

}  // namespace

std::optional<FieldEdit> applyTag(const FieldEdit &field, const QString &tag, const QString &extra)
{
    const auto range = selectionOf(field);
    if (!range)
        return std::nullopt;
    const QString opening = extra.isEmpty() ? QStringLiteral("<%1>").arg(tag) : QStringLiteral("<%1 %2>").arg(tag, extra);
    const QString closing = QStringLiteral("</%1>").arg(tag);
    if (range->start == range->end) {
        const qsizetype caret = range->start + opening.size();
        return FieldEdit{QString(field.text).insert(range->start, opening + closing), caret, caret};
    }
    const QString wrapped = opening + field.text.mid(range->start, range->end - range->start) + closing;
    // The new selection covers the tags as well and runs forwards, so applying a second tag wraps
    // the first.
    return FieldEdit{QString(field.text).replace(range->start, range->end - range->start, wrapped), range->start,
                     range->start + wrapped.size()};
}

std::optional<FieldEdit> insertElement(const FieldEdit &field, const QString &tag, const QString &extra)
{
    std::optional<FieldEdit> result = applyTag(field, tag, extra);
    if (result) {
        // The text after the selection keeps its length, so the old end moves by the growth:
        // wrapping 1 to 2 of "abc" in b gives "a<b>b</b>c", and 2 + 7 = 9 is just past the closing
        // tag.
        const qsizetype after = qMax(field.base, field.extent) + result->text.size() - field.text.size();
        result->base = result->extent = after;
    }
    return result;
}

std::optional<FieldEdit> insertFraction(const FieldEdit &field) { return insertAtCaret(field, QStringLiteral("\\frac{}{}")); }

std::optional<FieldEdit> insertLineBreak(const FieldEdit &field) { return insertAtCaret(field, QStringLiteral("<br>")); }

QString newAssetKey()
{
    // The characters start out undefined; the loop must write every one before the key is read.
    QString key(assetKeyLength, Qt::Uninitialized);
    for (QChar &digit : key)
        digit = QLatin1Char(char('0' + QRandomGenerator::global()->bounded(10)));
    return key;
}
