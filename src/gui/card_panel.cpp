/*
 * Lays a child out inside a rounded, filled area that shrinks with the panel. One inset drives
 * both the layout margins, set on resize, and the painting, so the two stay aligned.
 */
#include "gui/card_panel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int padding = 16;
constexpr QRgb fill = 0xFFA4D396;

}  // namespace

CardPanel::CardPanel(std::function<QWidget *()> buildChild, Child whenHidden, QWidget *parent)
    : QWidget(parent), buildChild_(std::move(buildChild)), whenHidden_(whenHidden), frame_(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Runs the setVisible below while child_ is still null, so nothing is built or discarded here.
    hide();
}

int CardPanel::inset() const
{
    // A tenth of the shorter side: the default window keeps room for a picture and its back.
    return qMin(int(maxInset), qMin(width(), height()) / 10);
}

void CardPanel::resizeEvent(QResizeEvent *event)
{
    // A 1000 by 700 panel gives 70 + 16 = 86, leaving 16 pixels of fill around the child.
    const int margin = inset() + padding;
    frame_->setContentsMargins(margin, margin, margin, margin);
    QWidget::resizeEvent(event);
}

void CardPanel::buildChildAhead()
{
    if (child_)
        return;
    child_ = buildChild_();
    frame_->addWidget(child_);
}

void CardPanel::setVisible(bool visible)
{
    if (visible)
        buildChildAhead();
    else if (child_ && whenHidden_ == Child::Discarded) {
        frame_->removeWidget(child_);
        discardWidget(child_);
        // The old widget lives until the event loop deletes it; clearing the pointer makes the
        // next show build a new one.
        child_ = nullptr;
    }
    QWidget::setVisible(visible);
}

void CardPanel::paintEvent(QPaintEvent *)
{
    const int inset = this->inset();
    const QRect area = rect().adjusted(inset, inset, -inset, -inset);
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(area, radius, radius);
}

void discardWidget(QWidget *widget)
{
    widget->hide();
    widget->deleteLater();
}
