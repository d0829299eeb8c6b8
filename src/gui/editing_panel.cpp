/*
 * Lays a modal layer over a host widget, follows the host's size through an event filter, and
 * turns Escape and Enter into clicks on buttons found by a dynamic property. The controls come
 * from a builder that runs in the constructor and again after each action given to setPanelState,
 * so state that must outlast a rebuild has to live outside the controls. showPanel() notes the
 * panel in the session, where removeOverlay() finds it to take it down.
 */
#include "gui/editing_panel.h"

#include "gui/session/session_data.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const char *const roleProperty = "panelRole";

}  // namespace

EditingPanel::EditingPanel(PanelContentBuilder contentBuilder, double width, double maxHeight)
    : contentBuilder_(std::move(contentBuilder)), surface_(new QFrame(this)), column_(new QVBoxLayout(surface_))
{
    setObjectName(QStringLiteral("editingPanel"));
    setFocusPolicy(Qt::StrongFocus);
    surface_->setObjectName(QStringLiteral("panelSurface"));
    surface_->setFixedWidth(int(width));
    surface_->setMaximumHeight(int(maxHeight));
    surface_->setStyleSheet(QStringLiteral("#panelSurface { background: #A4D396; border-radius: 16px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(surface_);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 110));
    surface_->setGraphicsEffect(shadow);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(12);
    column_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // The builder first runs here, before showOver() gives the panel a parent, so it cannot look
    // for the host.
    rebuild();
}

void EditingPanel::markCancel(QWidget *button) { button->setProperty(roleProperty, QStringLiteral("cancel")); }
void EditingPanel::markConfirm(QWidget *button) { button->setProperty(roleProperty, QStringLiteral("confirm")); }
void EditingPanel::markClose(QWidget *button) { button->setProperty(roleProperty, QStringLiteral("close")); }

void EditingPanel::rebuild()
{
    // A control may be rebuilding the panel from its own signal, so the old ones go later.
    for (QWidget *old : std::as_const(content_)) {
        // Hiding takes effect at once: a hidden control gets no room in the layout and
        // pressMarked() passes over it, though it still exists until the event loop deletes it.
        old->hide();
        old->deleteLater();
    }
    const SetPanelState setPanelState = [this](const std::function<void()> &action) {
        // The action comes first, so that the builder sees the state it changed.
        action();
        rebuild();
    };
    content_ = contentBuilder_(setPanelState);
    for (QWidget *widget : std::as_const(content_)) {
        column_->addWidget(widget, 0, Qt::AlignLeft);
        // A new child of a visible widget is not shown straight away, and a hidden one counts for
        // nothing in the layout, so this has to come before adjustSize().
        widget->show();
    }
    surface_->adjustSize();
}

void EditingPanel::showOver(QWidget *host)
{
    // Changing the parent hides a widget, so show() must come after this.
    setParent(host);
    setGeometry(host->rect());
    host->installEventFilter(this);
    show();
    raise();
    surface_->adjustSize();
    surface_->move((width() - surface_->width()) / 2, (height() - surface_->height()) / 2);
    // The first text field (a deck's name, a search) takes the keys; otherwise the panel itself does.
    if (auto *field = findChild<QLineEdit *>())
        field->setFocus();
    else
        setFocus();
}

bool EditingPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        surface_->move((width() - surface_->width()) / 2, (height() - surface_->height()) / 2);
    }
    // The base class lets the event pass, so the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void EditingPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
    // Keep the surface centred as its controls change.
    const QPoint centred((width() - surface_->width()) / 2, (height() - surface_->height()) / 2);
    // Moving the surface brings on another paint, which then finds it in place and moves nothing.
    if (surface_->pos() != centred)
        surface_->move(centred);
}

// The dim layer takes every click and does nothing with it.
void EditingPanel::mousePressEvent(QMouseEvent *event) { event->accept(); }
void EditingPanel::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void EditingPanel::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void EditingPanel::wheelEvent(QWheelEvent *event) { event->accept(); }

void EditingPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        pressMarked("cancel");
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        pressMarked("confirm");
    // Accepted even when no button was pressed, so the key does not travel on to the host.
    event->accept();
}

void EditingPanel::pressMarked(const char *role)
{
    // The first visible match in child order is clicked, and the search ends there: the click may
    // rebuild or close the panel, so the list must not be used after it. A disabled match ends the
    // search too, although clicking it does nothing.
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        const QString marked = button->property(roleProperty).toString();
        if (button->isVisible() && (marked == QLatin1String(role) || marked == QLatin1String("close"))) {
            button->click();
            return;
        }
    }
}

EditingPanel *buildSizePanelSettings(PanelContentBuilder contentBuilder, double width)
{
    return new EditingPanel(std::move(contentBuilder), width, EditingPanel::maxPanelHeight);
}

void showPanel(SessionData &sesD, EditingPanel *panel, QWidget *host)
{
    sesD.openPanel = panel;
    panel->showOver(host);
}

void removeOverlay(SessionData &sesD)
{
    // Hidden at once but deleted later, since the call may come from a button inside the panel
    // whose signal is still running. With no panel open, nothing happens.
    if (QObject *panel = sesD.openPanel.data()) {
        if (auto *widget = qobject_cast<QWidget *>(panel)) {
            widget->hide();
            if (QWidget *host = widget->parentWidget())
                host->setFocus();
        }
        panel->deleteLater();
    }
    sesD.openPanel = nullptr;
}
