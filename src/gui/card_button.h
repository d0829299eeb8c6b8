#pragma once

#include <QPushButton>

#include <functional>

// A button of a fixed size with no inner margin, filled with one colour and
// showing any widget as its icon.
class CardButton : public QPushButton {
    Q_OBJECT
public:
    CardButton(QWidget *icon, std::function<void()> onPressed, const QString &tooltip, const QColor &color, int width,
               int height, QWidget *parent = nullptr);
};
