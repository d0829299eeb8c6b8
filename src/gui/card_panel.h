#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

// The rounded frame of the study and finished panels. Hidden, it takes no room.
// Its child is made when it first shows; unless kept, it is thrown away when the
// panel hides, so nothing inside outlives a study.
class CardPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxInset = 200;
    static constexpr int radius = 15;
    enum class Child { Discarded, Kept };  // when the panel hides

    explicit CardPanel(std::function<QWidget *()> buildChild, Child whenHidden = Child::Discarded,
                       QWidget *parent = nullptr);

    void setVisible(bool visible) override;
    QWidget *child() const { return child_; }
    // Makes the child while the panel is still hidden, so it is ready when it shows.
    void buildChildAhead();
    // The frame's distance from the panel's sides: 200, less on a small window.
    int inset() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QWidget *()> buildChild_;
    Child whenHidden_;
    QVBoxLayout *frame_;
    QWidget *child_ = nullptr;
};

// Takes a widget off the screen at once and deletes it once control is back in
// the event loop: it may hold the very button whose press is being handled.
void discardWidget(QWidget *widget);
