#pragma once

#include <QFrame>

class QLabel;

// A line at the bottom of the window for what went wrong in the background,
// shown until the user dismisses it.
class StatusLine : public QFrame {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent = nullptr);

    void addMessage(const QString &message);
    void dismiss();
    QStringList messages() const { return messages_; }

private:
    QLabel *text_;
    QStringList messages_;
};
