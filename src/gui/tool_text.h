#pragma once

#include <QLabel>

// The bold title line of a panel.
class ToolText : public QLabel {
    Q_OBJECT
public:
    explicit ToolText(const QString &text, QWidget *parent = nullptr);
};
