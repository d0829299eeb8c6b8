/*
 * Works out where the counts, picture and label of a row lie, and uses that one calculation for
 * painting, for telling which part a point hits and for telling whether a label was cut. It runs
 * afresh on each call from the model's row, the settings and the font, so nothing kept here can go
 * stale. partAt() and wholeLabel() must be given the same row rectangle and font that paint()
 * gets, or taps are judged against other places than those drawn.
 */
#include "gui/deck_row_delegate.h"

#include "core/settings/global_settings.h"
#include "gui/deck_list_model.h"
#include "gui/session/session_data.h"

#include <QPainter>

namespace {

constexpr int gap = 6;

// An icon, so the @2x picture is used on high-density screens.
const QIcon &deckPicture(bool collapsed)
{
    // Made on the first call rather than at program start, because Qt's pixmaps need the
    // application object to exist.
    static const QIcon open(QStringLiteral(":/assets/open_deck.png"));
    static const QIcon closed(QStringLiteral(":/assets/closed_deck.png"));
    return collapsed ? closed : open;
}

}  // namespace

DeckRowDelegate::DeckRowDelegate(const DeckListModel &model, const GlobalSettings &settings, const SessionData &sesD,
                                 QObject *parent)
    : QStyledItemDelegate(parent), model_(model), settings_(settings), sesD_(sesD)
{
}

QSize DeckRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const { return {200, rowHeight}; }

DeckRowDelegate::Layout DeckRowDelegate::layout(const QRect &rowRect, int row, const QFont &font) const
{
    const DisplayInfo info = model_.row(row);
    const QFontMetrics metrics(font);
    Layout result;
    if (settings_.totalCards && info.isDeck)
        result.countText += cardsTotalConvert(QString::number(info.total));
    result.countText += toviewConvert(QString::number(info.toView));
    if (settings_.cardsDown && info.isDeck)
        result.countText += cardsDownConvert(QString::number(info.down));
    int x = rowRect.left() + int(info.indent);
    // QRect::right() is the last pixel inside, hence each + 1. With the row at 0, an indent of 20
    // and counts 30 wide, the counts cover 20 to 49, the picture 50 to 73, and the label starts at
    // 74 + 6 = 80.
    result.counts = QRect(x, rowRect.top(), metrics.horizontalAdvance(result.countText), rowRect.height());
    x = result.counts.right() + 1;
    if (info.isDeck) {
        result.icon = QRect(x, rowRect.top() + (rowRect.height() - iconSize) / 2, iconSize, iconSize);
        x = result.icon.right() + 1 + gap;
    }
    // A label that shows nothing still needs somewhere to be tapped: it takes the room
    // of the label a deck without a name shows.
    QString label = rowLabel(info.label);
    if (label.isEmpty())
        label = rowLabel(QString());
    // Zero at the least: a deep indent and wide counts can use up a narrow row, and a negative
    // width must not reach the eliding below.
    const int room = qMax(0, rowRect.right() + 1 - x);
    result.labelText = rowLabel(info.label);
    if (metrics.horizontalAdvance(label) > room) {
        label = metrics.elidedText(label, Qt::ElideRight, room);
        result.labelText = metrics.elidedText(result.labelText, Qt::ElideRight, room);
        result.shortened = true;
    }
    // Measured in a rectangle far wider than a row and then capped at the room left, so the tap
    // area ends where the text does instead of running on to the row's edge.
    const QRect textBounds = metrics.boundingRect(QRect(x, rowRect.top(), 10000, rowRect.height()),
                                                  Qt::AlignLeft | Qt::AlignVCenter, label);
    result.label = QRect(x, rowRect.top(), qMin(textBounds.width(), room), rowRect.height());
    return result;
}

std::optional<QString> DeckRowDelegate::wholeLabel(const QRect &rowRect, int row, const QFont &font) const
{
    if (!layout(rowRect, row, font).shortened)
        return std::nullopt;
    return rowLabel(model_.row(row).label);
}

DeckRowDelegate::Part DeckRowDelegate::partAt(const QRect &rowRect, int row, const QFont &font, const QPoint &point) const
{
    const Layout parts = layout(rowRect, row, font);
    // A row that is not a deck keeps a default QRect as its icon, which contains no point.
    if (parts.icon.contains(point))
        return Part::Icon;
    if (parts.label.width() > 0 && parts.label.contains(point))
        return Part::Label;
    return Part::None;
}

void DeckRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const DisplayInfo info = model_.row(index.row());
    const bool selected = info.itemId == sesD_.selectedId;
    painter->fillRect(option.rect, QColor::fromRgba(selected ? settings_.theme.highlight : settings_.theme.base1));
    const Layout parts = layout(option.rect, index.row(), option.font);
    painter->setFont(option.font);
    painter->setPen(Qt::black);
    painter->drawText(parts.counts, Qt::AlignLeft | Qt::AlignVCenter, parts.countText);
    if (info.isDeck)
        deckPicture(info.hidden).paint(painter, parts.icon);
    painter->drawText(parts.label, Qt::AlignLeft | Qt::AlignVCenter, parts.labelText);
}
