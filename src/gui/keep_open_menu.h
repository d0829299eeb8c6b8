#pragma once

#include <QMenu>

// A menu whose entries marked with keepMenuOpen() run without closing it, so a
// command such as "Move Up" can be repeated at once.
class KeepOpenMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;
    static void keepMenuOpen(QAction *action);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
