/*
 * Presents the rows held by DeckRows to the list view as a flat, read-only model, without a copy
 * of its own.
 */
#include "gui/deck_list_model.h"

#include "core/rows/deck_rows.h"

void DeckListModel::reload()
{
    // The reset makes attached views drop their old indexes and ask for the row count again.
    beginResetModel();
    endResetModel();
}

DisplayInfo DeckListModel::row(int index) const { return rows_.at(index); }

// A valid parent is itself a row, and rows have no children.
int DeckListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DeckListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return rowLabel(rows_.at(index.row()).label);
    return {};
}

QString rowLabel(const QString &text)
{
    if (text == QLatin1String("Don't render"))
        return {};
    if (text.isEmpty())
        return QStringLiteral("Blank Name");
    return text;
}
