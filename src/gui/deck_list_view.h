#pragma once

#include "item_id.h"

#include <QListView>
#include <QTimer>

class DeckRowDelegate;
struct SessionData;

// The scrolling deck list. Tells taps on a row's picture and label apart from
// taps elsewhere, and waits out the double-tap time before taking a label tap,
// so a double tap is never also two taps.
class DeckListView : public QListView {
    Q_OBJECT
public:
    DeckListView(SessionData &sesD, QWidget *parent = nullptr);
    void setRowDelegate(DeckRowDelegate *delegate);

Q_SIGNALS:
    void iconTapped(const ItemId &id);
    void labelTapped(const ItemId &id);
    void labelDoubleTapped(const ItemId &id);
    void selectionCleared();

protected:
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

    SessionData &sesD_;
    DeckRowDelegate *delegate_ = nullptr;
    QTimer tapTimer_;
    ItemId pendingTap_;
    bool releaseEndsDoubleTap_ = false;
};
