/*
 * Sets up a fixed-size, flat-coloured button for the card editor that shows either a short text or
 * an icon and runs the given callback at each click.
 */
#include "gui/content_edit_button.h"

ContentEditButton::ContentEditButton(const QIcon &icon, const QString &text, std::function<void()> onPressed,
                                     QWidget *parent)
    : QPushButton(parent)
{
    setFixedSize(30, 30);
    setFocusPolicy(Qt::NoFocus);  // the field being edited keeps the focus and its selection
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: #3F6836; color: white; border: none; border-radius: 8px;"
                                 " padding: 0; } QPushButton:pressed { background: #2C4A26; }"));
    // Text wins over the icon: when both are given, the icon is not used.
    if (!text.isEmpty()) {
        QFont bold = font();
        bold.setPointSize(10);
        bold.setWeight(QFont::Bold);
        setFont(bold);
        setText(text);
    } else {
        setIcon(icon);
        setIconSize(QSize(20, 20));
    }
    connect(this, &QPushButton::clicked, this, std::move(onPressed));
}
