#pragma once

#include <QDate>
#include <QList>
#include <QWidget>

// Bars of the cards falling due on each day from today on, each with its count above it
// where there is room; today and every seventh day after are named below.
class DueChart : public QWidget {
    Q_OBJECT
public:
    DueChart(QList<qint64> counts, QDate today, QWidget *parent = nullptr);

    // As wide as a year of days in the heatmap beside it.
    QSize sizeHint() const override { return {620, 170}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString dayLabel(int day) const;
    QString dayName(int day) const;

    QList<qint64> counts_;
    QDate today_;
};
