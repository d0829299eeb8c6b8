#pragma once

#include "display_info.h"

#include <QAbstractListModel>

// The deck list's rows as the tree manager gives them; replaced whole at every rebuild.
class DeckListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<DisplayInfo> rows);
    const DisplayInfo &row(int index) const { return rows_[index]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<DisplayInfo> rows_;
};

// What a row shows as its label: "Don't render" shows nothing, an empty name "Blank Name".
QString rowLabel(const QString &text);
