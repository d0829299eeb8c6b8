#pragma once

#include <QDate>
#include <QList>
#include <QWidget>

// A calendar of the answers given on each day, a column per week, the days that saw more
// answers in a darker shade; the last day is today.
class AnswersHeatmap : public QWidget {
    Q_OBJECT
public:
    AnswersHeatmap(QList<qint64> counts, QDate today, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Grid {
        double left;
        double top;
        double cell;
    };
    Grid grid() const;
    // Row (0 for the locale's first day of the week) and column of the day at that index.
    QPoint place(int index) const;
    QDate dateOf(int index) const { return today_.addDays(index - (counts_.size() - 1)); }
    int indexAt(QPointF point) const;

    QList<qint64> counts_;
    QDate today_;
    int firstRow_;  // row of the first day
};
