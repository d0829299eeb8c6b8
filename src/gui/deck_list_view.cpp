/*
 * Draws the deck list and turns mouse input into taps on a row's icon or label. The rows share one
 * height, so no layout is stored: positions, hits, the scroll range and the rows to paint are
 * computed from the row number and the scroll bar's value, which is in pixels. The delegate tells
 * which part of a row a point falls on. A label tap is held back by a timer until it can no longer
 * become a double tap.
 */
#include "gui/deck_list_view.h"

#include "gui/deck_list_model.h"
#include "gui/deck_row_delegate.h"
#include "gui/session/session_data.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace {

constexpr int rowHeight = DeckRowDelegate::rowHeight;

}  // namespace

DeckListView::DeckListView(SessionData &sesD, QWidget *parent) : QAbstractItemView(parent), sesD_(sesD)
{
    setObjectName(QStringLiteral("deckList"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, move events arrive only while a button is down and the hover state would
    // not follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // rows are as wide as the list
    tapTimer_.setSingleShot(true);
    tapTimer_.setInterval(QApplication::doubleClickInterval());
    connect(&tapTimer_, &QTimer::timeout, this, [this] { Q_EMIT labelTapped(pendingTap_); });
}

void DeckListView::setRowDelegate(DeckRowDelegate *delegate)
{
    delegate_ = delegate;
    setItemDelegate(delegate);
}

int DeckListView::rowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int DeckListView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect DeckListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    // Computed in 64 bits, as row times height can pass the range of int in a long list. If rows
    // were 40 high, row 10 at scroll offset 150 would start at y = 400 - 150 = 250.
    return {0, int(qint64(index.row()) * rowHeight - verticalOffset()), viewport()->width(), rowHeight};
}

QModelIndex DeckListView::indexAt(const QPoint &point) const
{
    // A negative y has to be turned away here: integer division rounds towards zero, so just above
    // an unscrolled list it would yield row 0.
    if (!model() || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const qint64 row = (qint64(point.y()) + verticalOffset()) / rowHeight;
    return row < rowCount() ? model()->index(int(row), 0, rootIndex()) : QModelIndex();
}

void DeckListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    updateGeometries();  // rows just added: the scroll range follows them first
    const qint64 top = qint64(index.row()) * rowHeight;
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    qint64 value = bar->value();
    // With EnsureVisible a row already in full view leaves the value alone. Taking rows 40 high, a
    // viewport of 200 and a value of 0, row 10 ends at 440, beyond 200, so the value becomes 440 -
    // 200 = 240 and the row sits at the bottom edge.
    if (hint == PositionAtTop || (hint == EnsureVisible && top < value))
        value = top;
    else if (hint == PositionAtBottom || (hint == EnsureVisible && top + rowHeight > value + height))
        value = top + rowHeight - height;
    else if (hint == PositionAtCenter)
        value = top - (height - rowHeight) / 2;
    bar->setValue(int(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
}

QModelIndex DeckListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    // At least one row, so the page keys still move when the viewport is lower than a row.
    const int page = qMax(1, viewport()->height() / rowHeight);
    int row = current;
    switch (action) {
    case MoveUp:
    case MovePrevious: row = current - 1; break;
    case MoveDown:
    case MoveNext: row = current + 1; break;
    case MovePageUp: row = current - page; break;
    case MovePageDown: row = current + page; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    default: break;
    }
    // Moves past either end stop at the first or last row; there is no wrapping.
    return model()->index(qBound(0, row, rows - 1), 0, rootIndex());
}

void DeckListView::doItemsLayout()
{
    QAbstractItemView::doItemsLayout();
    viewport()->update();
}

void DeckListView::updateGeometries()
{
    const qint64 content = qint64(rowCount()) * rowHeight;
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(rowHeight);
    bar->setPageStep(height);
    // Content shorter than the viewport gives a range of 0, so nothing scrolls; the upper clamp
    // keeps the value within the scroll bar's int.
    bar->setRange(0, int(std::clamp<qint64>(content - height, 0, std::numeric_limits<int>::max())));
    QAbstractItemView::updateGeometries();
}

void DeckListView::paintEvent(QPaintEvent *event)
{
    if (!model() || !itemDelegate())
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int rows = rowCount();
    const qint64 offset = verticalOffset();
    // Only rows touching the exposed area are painted. With rows 40 high, offset 150 and an area
    // from y 0 to 99, these are rows 150 / 40 = 3 to 249 / 40 = 6. An empty model makes last -1
    // and the loop does not run.
    const qint64 first = qMax<qint64>(0, (offset + area.top()) / rowHeight);
    const qint64 last = qMin<qint64>(rows - 1, (offset + area.bottom()) / rowHeight);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (qint64 row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(int(row), 0, rootIndex());
        option.rect = visualRect(index);
        itemDelegate()->paint(&painter, option, index);
    }
}

DeckListView::Hit DeckListView::hitAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !delegate_)
        return {};
    return {index.row(), int(delegate_->partAt(visualRect(index), index.row(), font(), point))};
}

// Needs a valid row and a DeckListModel as the view's model, since the cast is unchecked.
ItemId DeckListView::idOf(int row) const { return static_cast<const DeckListModel *>(model())->row(row).itemId; }

void DeckListView::setHovering(bool hovering)
{
    sesD_.hoveringRow = hovering;
    viewport()->setCursor(hovering ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool DeckListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && delegate_) {
        const QPoint point = static_cast<QHelpEvent *>(event)->pos();
        const Hit hit = hitAt(point);
        const QModelIndex index = indexAt(point);
        const std::optional<QString> whole = hit.part == int(DeckRowDelegate::Part::Label)
            ? delegate_->wholeLabel(visualRect(index), index.row(), font())
            : std::nullopt;
        if (whole)
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), *whole, viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

void DeckListView::mouseMoveEvent(QMouseEvent *event)
{
    setHovering(hitAt(event->position().toPoint()).part != int(DeckRowDelegate::Part::None));
    event->accept();
}

void DeckListView::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractItemView::leaveEvent(event);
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
    // A double tap arrives as press, release, double click, release. The last release belongs to a
    // tap already reported, so it is swallowed once.
    if (releaseEndsDoubleTap_) {
        releaseEndsDoubleTap_ = false;
        return;
    }
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.part == int(DeckRowDelegate::Part::Icon)) {
        Q_EMIT iconTapped(idOf(hit.row));
    } else if (hit.part == int(DeckRowDelegate::Part::Label)) {
        // The id is kept, not the row number, because rows may shift before the timer fires.
        // Another label tap within the interval replaces it and starts the wait anew.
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
    // An active timer means a label tap is still waiting. Stopping it drops that tap, so a double
    // tap emits labelDoubleTapped without a labelTapped before it.
    if (hit.part == int(DeckRowDelegate::Part::Label) && tapTimer_.isActive()) {
        tapTimer_.stop();
        releaseEndsDoubleTap_ = true;
        Q_EMIT labelDoubleTapped(idOf(hit.row));
    }
    // Elsewhere the second click counts as a tap of its own, on its release.
}
