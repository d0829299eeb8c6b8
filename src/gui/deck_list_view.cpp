#include "deck_list_view.h"

#include "deck_list_model.h"
#include "deck_row_delegate.h"
#include "session_data.h"

#include <QApplication>
#include <QMouseEvent>

DeckListView::DeckListView(SessionData &sesD, QWidget *parent) : QListView(parent), sesD_(sesD)
{
    setObjectName(QStringLiteral("deckList"));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tapTimer_.setSingleShot(true);
    tapTimer_.setInterval(QApplication::doubleClickInterval());
    connect(&tapTimer_, &QTimer::timeout, this, [this] { Q_EMIT labelTapped(pendingTap_); });
}

void DeckListView::setRowDelegate(DeckRowDelegate *delegate)
{
    delegate_ = delegate;
    setItemDelegate(delegate);
}

DeckListView::Hit DeckListView::hitAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !delegate_)
        return {};
    return {index.row(), int(delegate_->partAt(visualRect(index), index.row(), font(), point))};
}

ItemId DeckListView::idOf(int row) const { return static_cast<const DeckListModel *>(model())->row(row).itemId; }

void DeckListView::setHovering(bool hovering)
{
    sesD_.hoveringRow = hovering;
    viewport()->setCursor(hovering ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DeckListView::mouseMoveEvent(QMouseEvent *event)
{
    setHovering(hitAt(event->position().toPoint()).part != int(DeckRowDelegate::Part::None));
    event->accept();
}

void DeckListView::leaveEvent(QEvent *event)
{
    setHovering(false);
    QListView::leaveEvent(event);
}

void DeckListView::mousePressEvent(QMouseEvent *event)
{
    // Taps act on release; the list's own selection is not used.
    setFocus();
    event->accept();
}

void DeckListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton) {
        Q_EMIT selectionCleared();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (releaseEndsDoubleTap_) {
        releaseEndsDoubleTap_ = false;
        return;
    }
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.part == int(DeckRowDelegate::Part::Icon)) {
        Q_EMIT iconTapped(idOf(hit.row));
    } else if (hit.part == int(DeckRowDelegate::Part::Label)) {
        pendingTap_ = idOf(hit.row);
        tapTimer_.start();
    } else if (!sesD_.hoveringRow) {
        Q_EMIT selectionCleared();
    }
}

void DeckListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.part == int(DeckRowDelegate::Part::Label) && tapTimer_.isActive()) {
        tapTimer_.stop();
        releaseEndsDoubleTap_ = true;
        Q_EMIT labelDoubleTapped(idOf(hit.row));
    }
    // Elsewhere the second click counts as a tap of its own, on its release.
}
