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
    text_->setText(messages_.join(QLatin1Char('\n')));
    show();
}

void StatusLine::dismiss()
{
    messages_.clear();
    text_->clear();
    hide();
}
