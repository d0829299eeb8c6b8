#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

// The rounded frame of the study and finished panels. Hidden, it takes no room
// and holds nothing: its child is made when it shows and thrown away when it
// hides, so nothing inside outlives a study.
class CardPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 200;
    static constexpr int radius = 15;

    explicit CardPanel(std::function<QWidget *()> buildChild, QWidget *parent = nullptr);

    void setVisible(bool visible) override;
    QWidget *child() const { return child_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QWidget *()> buildChild_;
    QVBoxLayout *frame_;
    QWidget *child_ = nullptr;
};

// Takes a widget off the screen at once and deletes it once control is back in
// the event loop: it may hold the very button whose press is being handled.
void discardWidget(QWidget *widget);
