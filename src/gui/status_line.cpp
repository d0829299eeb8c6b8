#include "status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

StatusLine::StatusLine(QWidget *parent) : QFrame(parent), text_(new QLabel(this))
{
    setObjectName(QStringLiteral("statusLine"));
    text_->setObjectName(QStringLiteral("statusText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissStatus"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Dismiss"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &StatusLine::dismiss);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 4, 4);
    row->addWidget(text_, 1);
    row->addWidget(close, 0, Qt::AlignTop);
    setStyleSheet(QStringLiteral("#statusLine { background: #FFF4D6; border-top: 1px solid #D9C48A; }"));
    hide();
}

void StatusLine::addMessage(const QString &message)
{
    messages_.append(message);
    // The newest few are enough; the rest went to stderr as well.
    constexpr int shown = 4;
    if (messages_.size() > shown)
        messages_.remove(0, messages_.size() - shown);
    showText();
}

void StatusLine::setProgress(const QString &text)
{
    progress_ = text;
    showText();
}

void StatusLine::showText()
{
    QStringList lines = messages_;
    if (!progress_.isEmpty())
        lines.prepend(progress_);
    text_->setText(lines.join(QLatin1Char('\n')));
    setVisible(!lines.isEmpty());
}

void StatusLine::dismiss()
{
    messages_.clear();
    progress_.clear();
    text_->clear();
    hide();
}
