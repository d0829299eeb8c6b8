#include "deck_list_model.h"

void DeckListModel::setRows(QList<DisplayInfo> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int DeckListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DeckListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return rowLabel(rows_[index.row()].label);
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
