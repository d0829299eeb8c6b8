#pragma once

#include <QWidget>

#include <functional>

class QFrame;
class QVBoxLayout;
struct SessionData;

// Runs an action at once, then builds the panel's controls again.
using SetPanelState = std::function<void(const std::function<void()> &)>;
// Gives the panel's controls, top to bottom.
using PanelContentBuilder = std::function<QList<QWidget *>(const SetPanelState &)>;

// A modal panel over the whole window: a dim layer that takes every click, and a
// raised surface in the middle holding the controls. Escape presses the panel's
// cancelling button, Enter its confirming one.
class EditingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxPanelHeight = 540;

    EditingPanel(PanelContentBuilder contentBuilder, double width, double maxHeight);

    // Marks the buttons that Escape and Enter press.
    static void markCancel(QWidget *button);
    static void markConfirm(QWidget *button);
    // The one button of a panel that only shows something: both keys press it.
    static void markClose(QWidget *button);

    // Lays the panel over the whole of host and shows it.
    void showOver(QWidget *host);
    QFrame *surface() const { return surface_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void pressMarked(const char *role);

    PanelContentBuilder contentBuilder_;
    QFrame *surface_;
    QVBoxLayout *column_;
    QList<QWidget *> content_;
};

// Builds a panel from its controls, ready to be shown.
EditingPanel *buildSizePanelSettings(PanelContentBuilder contentBuilder, double width);

// Shows the panel as the one open panel.
void showPanel(SessionData &sesD, EditingPanel *panel, QWidget *host);
// Closes the open panel, if there is one.
void removeOverlay(SessionData &sesD);
