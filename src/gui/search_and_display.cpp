/*
 * Turns typing into delayed searches and shows the decks found as rows to pick. A text change
 * starts a timer, the timer runs the search, and the answer is stored in the session. The model
 * keeps no rows of its own but reads the session's results and picks, so a change to either list
 * has to be followed by redraw or redrawRow. Picks are kept as row positions.
 */
#include "gui/search_and_display.h"

#include "core/settings/themes.h"
#include "gui/session/session_data.h"

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int debounceMs = 400;
constexpr int listWidth = 500;
// At 44 pixels a row this shows three whole rows (132) and 18 pixels of a fourth.
constexpr int listHeight = 150;
constexpr int rowHeight = 44;

// Paints each found deck as a filled button: the highlight colour when picked.
class ResultButtonDelegate : public QStyledItemDelegate {
public:
    ResultButtonDelegate(const ColorTheme &theme, QObject *parent) : QStyledItemDelegate(parent), theme_(theme) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The picked state comes through the check role, since the view's own selection is
        // switched off.
        const bool picked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // A row of 500 by 44 gives a button of 488 by 36. The text is inset by 16 on each side, so
        // it is elided to 456, the same 32 less.
        const QRectF button = QRectF(option.rect).adjusted(6, 4, -6, -4);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(picked ? theme_.highlight : theme_.base1));
        painter->drawRoundedRect(button, 20, 20);
        painter->setPen(Qt::black);
        painter->drawText(button.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, int(button.width()) - 32));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {listWidth, rowHeight}; }

private:
    // Held by reference: the theme must outlive the list.
    const ColorTheme &theme_;
};

}  // namespace

// The session's search results as rows; a row is picked when its position is.
class SearchResultsModel : public QAbstractListModel {
public:
    SearchResultsModel(const SessionData &sesD, QObject *parent) : QAbstractListModel(parent), sesD_(sesD) {}

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent is a row, and rows have no children in a flat list.
        return parent.isValid() ? 0 : int(sesD_.searchResults.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= sesD_.searchResults.size())
            return {};
        if (role == Qt::DisplayRole)
            return sesD_.searchResults[index.row()].name;
        if (role == Qt::CheckStateRole)
            return sesD_.pickedResults.contains(index.row()) ? Qt::Checked : Qt::Unchecked;
        return {};
    }

    // To be called once searchResults has been replaced. The reset makes the view ask again for
    // the row count and the contents, which it would otherwise not know had changed.
    void redraw()
    {
        beginResetModel();
        endResetModel();
    }

    void redrawRow(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    const SessionData &sesD_;
};

SearchAndDisplay::SearchAndDisplay(SessionData &sessionData, const ColorTheme &theme, Search search, QWidget *parent)
    : QWidget(parent), sessionData_(sessionData), search_(std::move(search)), queryController_(new QLineEdit),
      list_(new QListView), results_(new SearchResultsModel(sessionData, this))
{
    setObjectName(QStringLiteral("searchAndDisplay"));
    // Both lists live in the session and could still hold the outcome of an earlier panel, so each
    // new panel starts them empty.
    sessionData_.searchResults = {};
    sessionData_.pickedResults = {};

    queryController_->setObjectName(QStringLiteral("queryField"));
    queryController_->setStyleSheet(QStringLiteral("QLineEdit { border: 1.5px solid #5CB155; border-radius: 12px; padding: 8px;"
                                                   " background: transparent; }"
                                                   " QLineEdit:focus { border: 2px solid #88E780; }"));
    connect(queryController_, &QLineEdit::textChanged, this, &SearchAndDisplay::queryChanged);

    list_->setObjectName(QStringLiteral("searchResults"));
    list_->setFixedSize(listWidth, listHeight);
    list_->setModel(results_);
    list_->setItemDelegate(new ResultButtonDelegate(theme, list_));
    list_->setUniformItemSizes(true);  // rows are laid out and painted only as they scroll into view
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setCursor(Qt::PointingHandCursor);
    list_->viewport()->setAutoFillBackground(false);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(queryController_);
    column->addWidget(list_);
}

void SearchAndDisplay::queryChanged()
{
    // Drops the search still waiting, so the delay starts anew: changes at 0, 300 and 600 ms lead
    // to one search at about 1000 ms.
    if (sessionData_.searchTimer)
        sessionData_.searchTimer->deleteLater();
    // The timer goes with the panel, so a search still pending when it closes is never sent.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Deleted later rather than at once, because this runs inside the timer's own signal.
        timer->deleteLater();
        runSearch();
    });
    sessionData_.searchTimer = timer;
    timer->start(debounceMs);
}

void SearchAndDisplay::runSearch()
{
    if (!isVisible())
        return;
    // Trimmed first, so a query of nothing but spaces counts as empty and clears the list.
    const QString query = queryController_->text().trimmed();
    if (query.isEmpty()) {  // nothing to ask the server
        sessionData_.searchResults = {};
        results_->redraw();
        return;
    }
    // Answers are applied as they arrive; one that comes after the panel closed is dropped.
    search_(query, [panel = QPointer<SearchAndDisplay>(this)](Result<QList<DeckAlias>> found) {
        if (!panel)
            return;
        // A failed search leaves the rows already shown in place and reports through the signal.
        if (!found.ok())
            return Q_EMIT panel->searchFailed(found.error());
        panel->sessionData_.searchResults = found.value();
        panel->results_->redraw();
    });
}

// Toggles a row. New picks go to the end, so the list keeps the order of the presses: pressing
// rows 2, 0 and 2 again leaves just 0.
void SearchAndDisplay::pick(int position)
{
    QList<int> &picked = sessionData_.pickedResults;
    if (picked.contains(position))
        picked.removeOne(position);
    else
        picked.append(position);
    results_->redrawRow(position);
}
