#pragma once

#include "core/rows/display_info.h"

#include <QAbstractListModel>

class DeckRows;

// The deck list's rows as the tree manager keeps them; each row is made when the list
// paints it.
class DeckListModel : public QAbstractListModel {
    Q_OBJECT
public:
    DeckListModel(const DeckRows &rows, QObject *parent) : QAbstractListModel(parent), rows_(rows) {}

    // The rows were brought up to date.
    void reload();
    DisplayInfo row(int index) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const DeckRows &rows_;
};

// What a row shows as its label: "Don't render" shows nothing, an empty name "Blank Name".
QString rowLabel(const QString &text);
