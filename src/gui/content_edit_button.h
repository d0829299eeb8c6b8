#pragma once

#include <QIcon>
#include <QPushButton>

#include <functional>

// A 30 × 30 toolbar button of the card editor: a short bold text when given, else the icon.
class ContentEditButton : public QPushButton {
    Q_OBJECT
public:
    ContentEditButton(const QIcon &icon, const QString &text, std::function<void()> onPressed,
                      QWidget *parent = nullptr);
};
