/*
 * Triggers a marked action directly on a left release or an activating key and keeps the event
 * from QMenu, whose own handling would close the menu. Other input goes to QMenu.
 */
#include "gui/keep_open_menu.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

const char *const keepOpenProperty = "keepMenuOpen";

bool keepsOpen(const QAction *action)
{
    // A disabled action, or one that opens a submenu, is left to QMenu whatever its mark; null, as
    // between entries, gives false.
    return action && action->isEnabled() && !action->menu() && action->property(keepOpenProperty).toBool();
}

}  // namespace

void KeepOpenMenu::keepMenuOpen(QAction *action) { action->setProperty(keepOpenProperty, true); }

void KeepOpenMenu::mouseReleaseEvent(QMouseEvent *event)
{
    QAction *action = actionAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && keepsOpen(action)) {
        action->trigger();
        event->accept();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void KeepOpenMenu::keyPressEvent(QKeyEvent *event)
{
    const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space;
    if (activates && keepsOpen(activeAction())) {
        activeAction()->trigger();
        event->accept();
        return;
    }
    QMenu::keyPressEvent(event);
}
