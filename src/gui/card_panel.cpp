#include "card_panel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int padding = 16;
constexpr QRgb fill = 0xFFA4D396;

}  // namespace

CardPanel::CardPanel(std::function<QWidget *()> buildChild, QWidget *parent)
    : QWidget(parent), buildChild_(std::move(buildChild)), frame_(new QVBoxLayout(this))
{
    const int margin = inset + padding;
    frame_->setContentsMargins(margin, margin, margin, margin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    hide();
}

void CardPanel::setVisible(bool visible)
{
    if (visible && !child_) {
        child_ = buildChild_();
        frame_->addWidget(child_);
    } else if (!visible && child_) {
        frame_->removeWidget(child_);
        discardWidget(child_);
        child_ = nullptr;
    }
    QWidget::setVisible(visible);
}

void CardPanel::paintEvent(QPaintEvent *)
{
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
