/*
 * Shows background progress and messages as one block of text and hides itself when there is
 * nothing to show. A change is first stored in the members, and showText then rebuilds the text,
 * the button and the visibility from them, so no caller edits the label piecemeal. The height is
 * fitted after each rebuild and each resize, because wrapping depends on the width.
 */
#include "gui/status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int newest = 4;          // shown without asking
constexpr int kept = 1000;         // a disk that fails every save must not grow the list without end
constexpr int visibleLines = 10;   // beyond this the text scrolls

}  // namespace

StatusLine::StatusLine(QWidget *parent)
    : QFrame(parent), text_(new QLabel), scroll_(new QScrollArea(this)), more_(new QToolButton(this))
{
    setObjectName(QStringLiteral("statusLine"));
    text_->setObjectName(QStringLiteral("statusText"));
    // Messages quote deck and file names: never markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll_->setObjectName(QStringLiteral("statusScroll"));
    scroll_->setWidget(text_);
    // The label takes the width of the viewport, so its text wraps there and needs no horizontal
    // scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns the label's own background on. With it off here and on
    // the viewport, the frame's colour shows through.
    text_->setAutoFillBackground(false);
    more_->setObjectName(QStringLiteral("statusMore"));
    more_->setAutoRaise(true);
    more_->hide();
    connect(more_, &QToolButton::clicked, this, &StatusLine::toggleAll);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissStatus"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Dismiss"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &StatusLine::dismiss);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(scroll_);
    texts->addWidget(more_, 0, Qt::AlignLeft);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 4, 4);
    row->addLayout(texts, 1);
    row->addWidget(close, 0, Qt::AlignTop);
    // The selector uses the object name set at the top, which keeps the colour and border on the
    // frame and off its children.
    setStyleSheet(QStringLiteral("#statusLine { background: #FFF4D6; border-top: 1px solid #D9C48A; }"));
    hide();
}

void StatusLine::addMessage(const QString &message)
{
    messages_.append(message);
    if (messages_.size() > kept) {
        // With 1000 messages held, the next one pushes out the oldest and raises the count by one;
        // showText reports that count when the whole list is open.
        dropped_ += int(messages_.size() - kept);
        messages_.remove(0, messages_.size() - kept);
    }
    showText();
}

void StatusLine::setProgress(const QString &text)
{
    progress_ = text;
    showText();
}

void StatusLine::showText()
{
    QStringList lines;
    if (!progress_.isEmpty())
        lines.append(progress_);
    if (showAll_ && dropped_ > 0)
        lines.append(QStringLiteral("%1 older messages were not kept").arg(dropped_));
    // Of 6 messages the last four are shown, from index 2. With 3 the difference is -1, and the
    // maximum with 0 shows them all.
    lines += showAll_ ? messages_ : messages_.mid(std::max<qsizetype>(0, messages_.size() - newest));
    text_->setText(lines.join(QLatin1Char('\n')));
    more_->setText(showAll_ ? QStringLiteral("Hide") : QStringLiteral("Show all %1 messages").arg(messages_.size()));
    // The button appears from the fifth message on, when some would otherwise stay out of sight.
    // The progress line does not count.
    more_->setVisible(messages_.size() > newest);
    setVisible(!lines.isEmpty());
    fitHeight();
}

void StatusLine::toggleAll()
{
    showAll_ = !showAll_;
    showText();
}

void StatusLine::fitHeight()
{
    // As tall as the text at the current width, up to a few lines; the rest scrolls.
    const int width = scroll_->maximumViewportSize().width();
    // The width is the one the viewport has without scroll bars. Measured at its current width,
    // the text could change height whenever the bar came or went.
    const int needed = text_->heightForWidth(width);
    const QMargins margins = text_->contentsMargins();
    // At a line spacing of 16 px, ten lines give 160 px plus the margins.
    const int bound = visibleLines * text_->fontMetrics().lineSpacing() + margins.top() + margins.bottom();
    // A label that reports no height for this width falls back to its size hint.
    scroll_->setFixedHeight(std::min(needed > 0 ? needed : text_->sizeHint().height(), bound));
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width wraps the text anew. Fixing the height may cause another resize, but at the same
    // width that one arrives at the same height and the chain ends.
    fitHeight();
}

// Clears the progress text as well and folds the list back to the newest messages. The next
// message or progress text makes the line visible again.
void StatusLine::dismiss()
{
    messages_.clear();
    progress_.clear();
    dropped_ = 0;
    showAll_ = false;
    text_->clear();
    more_->hide();
    hide();
}
