#pragma once

#include "core/scheduling/weights_fit.h"

#include <QFutureWatcher>
#include <QWidget>

#include <memory>

struct GlobalSettings;
class QLabel;
class QProgressBar;
class QPushButton;
class TreeManager;

// "Optimize" fits the scheduler's weights to every answer in the collection on a worker
// thread, with its progress and a "Cancel"; "Reset to Defaults" puts the default weights
// back. Either is saved in the settings and used at once. When the row goes (the panel
// or the window closed) a fit under way is cancelled and its result dropped.
class WeightsFitRow : public QWidget {
    Q_OBJECT
public:
    WeightsFitRow(TreeManager &trees, GlobalSettings &settings, QWidget *parent = nullptr);
    ~WeightsFitRow() override;

private:
    void optimize();
    void finish();
    void use(const Fsrs::Weights &w);
    void showRunning(bool running);

    TreeManager &trees_;
    GlobalSettings &settings_;
    QPushButton *optimize_;
    QPushButton *reset_;
    QProgressBar *progress_;
    QPushButton *cancel_;
    QLabel *result_;
    QFutureWatcher<Fsrs::WeightsFit> watcher_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    bool running_ = false;
};
