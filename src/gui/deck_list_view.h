#pragma once

#include "core/records/item_id.h"

#include <QAbstractItemView>
#include <QTimer>

class DeckRowDelegate;
struct SessionData;

// The scrolling deck list. Tells taps on a row's picture and label apart from
// taps elsewhere, and waits out the double-tap time before taking a label tap,
// so a double tap is never also two taps. Rows are all of one height, so where a
// row lies is worked out rather than laid out: a million rows cost no more to show
// than a screenful.
class DeckListView : public QAbstractItemView {
    Q_OBJECT
public:
    DeckListView(SessionData &sesD, QWidget *parent = nullptr);
    void setRowDelegate(DeckRowDelegate *delegate);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

Q_SIGNALS:
    void iconTapped(const ItemId &id);
    void labelTapped(const ItemId &id);
    void labelDoubleTapped(const ItemId &id);
    void selectionCleared();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    // The list keeps no selection of its own: the session's selected item is painted.
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Hit {
        int row = -1;
        int part = 0;  // DeckRowDelegate::Part
    };
    Hit hitAt(const QPoint &point) const;
    ItemId idOf(int row) const;
    void setHovering(bool hovering);
    int rowCount() const;

    SessionData &sesD_;
    DeckRowDelegate *delegate_ = nullptr;
    QTimer tapTimer_;
    ItemId pendingTap_;
    bool releaseEndsDoubleTap_ = false;
};
