#pragma once

#include <QFrame>

class QLabel;

// A line at the bottom of the window for background work: the progress or outcome
// of the latest sharing work, and what went wrong, shown until the user dismisses it.
class StatusLine : public QFrame {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent = nullptr);

    void addMessage(const QString &message);
    // Replaces the progress text; an empty text removes it.
    void setProgress(const QString &text);
    void dismiss();
    QStringList messages() const { return messages_; }

private:
    QLabel *text_;
    void showText();

    QString progress_;
    QStringList messages_;
};
