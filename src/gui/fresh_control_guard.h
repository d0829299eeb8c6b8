#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

// A double click on a control that replaces itself under the pointer would also press
// what took its place: the flip and then the grade that appears where the pointer is.
// The guard lets a press through unless it comes within the double-click time of the
// previous press and the controls changed in between; that press and its release are
// dropped. Keys are not affected.
class FreshControlGuard : public QObject {
public:
    using QObject::QObject;

    void watch(QWidget *control);
    // The controls under the pointer were replaced.
    void controlsChanged() { changedSincePress_ = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Event times, as the window system stamps them: the same clock that tells double clicks.
    std::optional<quint64> lastPress_;
    bool changedSincePress_ = false;
    QPointer<QObject> pressed_;  // until its release
    QPointer<QObject> dropRelease_;
};
