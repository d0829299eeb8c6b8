#pragma once

#include <QDate>
#include <QWidget>

#include <array>

// Bars of the cards falling due on each of seven days, today first, each with its
// count above it and its day below.
class DueChart : public QWidget {
    Q_OBJECT
public:
    DueChart(const std::array<qint64, 7> &counts, QDate today, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {360, 170}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString dayLabel(int day) const;

    std::array<qint64, 7> counts_;
    QDate today_;
};
