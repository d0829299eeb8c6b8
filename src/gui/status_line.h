#pragma once

#include <QFrame>

class QLabel;
class QScrollArea;
class QToolButton;

// A line at the bottom of the window for background work: the progress or outcome
// of the latest sharing work, and what went wrong, shown until the user dismisses it.
// The newest messages show at once and all of them on request, in a bounded height
// that scrolls, so that many failures never crowd out the window.
class StatusLine : public QFrame {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent = nullptr);

    void addMessage(const QString &message);
    // Replaces the progress text; an empty text removes it.
    void setProgress(const QString &text);
    void dismiss();
    QStringList messages() const { return messages_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showText();
    void toggleAll();
    void fitHeight();

    QLabel *text_;
    QScrollArea *scroll_;
    QToolButton *more_;
    QString progress_;
    QStringList messages_;
    int dropped_ = 0;  // the oldest messages, beyond what is kept
    bool showAll_ = false;
};
