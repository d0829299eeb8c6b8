/*
 * Decides from the timing of mouse presses on the watched controls which one to swallow. A press
 * sets the state that the following double click and release read, and other events pass through.
 */
#include "gui/fresh_control_guard.h"

#include <QApplication>
#include <QInputEvent>
#include <QWidget>

void FreshControlGuard::watch(QWidget *control) { control->installEventFilter(this); }

bool FreshControlGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A double click may come as a press, then the double click itself before the release.
        if (event->type() == QEvent::MouseButtonDblClick && pressed_ == watched)
            return dropRelease_ == watched;
        const quint64 now = static_cast<QInputEvent *>(event)->timestamp();
        // With an interval of 400 ms, a press 300 ms after the last is dropped if
        // controlsChanged() came between; at 400 ms it passes. A clock that went back lets it
        // pass, where the unsigned difference would wrap.
        const bool tooSoon = changedSincePress_ && lastPress_ && now >= *lastPress_
            && now - *lastPress_ < quint64(QApplication::doubleClickInterval());
        lastPress_ = now;
        pressed_ = watched;
        changedSincePress_ = false;
        dropRelease_ = tooSoon ? watched : nullptr;
        return tooSoon;
    }
    case QEvent::MouseButtonRelease: {
        pressed_ = nullptr;
        const bool drop = dropRelease_ == watched;
        dropRelease_ = nullptr;
        return drop;
    }
    default:
        return false;
    }
}
