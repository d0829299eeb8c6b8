#include "gui/card_button.h"

#include <QHBoxLayout>

CardButton::CardButton(QWidget *icon, std::function<void()> onPressed, const QString &tooltip, const QColor &color,
                       int width, int height, QWidget *parent)
    : QPushButton(parent)
{
    setFixedSize(width, height);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);  // a focused button hidden by its own press would hand the focus on
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 12px; padding: 0; }"
                                 "QPushButton:pressed { background: %2; }")
                      .arg(color.name(), color.darker(115).name()));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);  // the button takes the press
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    connect(this, &QPushButton::clicked, this, std::move(onPressed));
}
