#pragma once

#include <QStyledItemDelegate>

#include <optional>

struct GlobalSettings;
struct SessionData;
class DeckListModel;

// Paints a deck list row: indent, count texts, deck picture, label.
class DeckRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { None, Icon, Label };
    static constexpr int rowHeight = 40;
    static constexpr int iconSize = 24;

    DeckRowDelegate(const DeckListModel &model, const GlobalSettings &settings, const SessionData &sesD,
                    QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Which part of the row lies under the point.
    Part partAt(const QRect &rowRect, int row, const QFont &font, const QPoint &point) const;
    // The whole label of a row whose label is shown shortened.
    std::optional<QString> wholeLabel(const QRect &rowRect, int row, const QFont &font) const;

private:
    struct Layout {
        QRect counts;
        QString countText;
        QRect icon;
        QRect label;
        QString labelText;  // shortened with "…" where the row is too narrow
        bool shortened = false;
    };
    Layout layout(const QRect &rowRect, int row, const QFont &font) const;

    const DeckListModel &model_;
    const GlobalSettings &settings_;
    const SessionData &sesD_;
};
