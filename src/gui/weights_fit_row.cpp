/*
 * Runs a long fit of scheduler weights in the background and applies its outcome. optimize()
 * gathers the answers on the UI thread and starts the worker; the watcher passes progress to the
 * bar and calls finish() back on the UI thread, which shows the outcome and hands usable weights
 * to use(). Resetting goes through use() as well, so both ways save and apply alike. The worker
 * shares nothing with the row but a cancel flag, which lets it outlive the row.
 */
#include "gui/weights_fit_row.h"

#include "core/settings/global_settings.h"
#include "core/tree/tree.h"
#include "gui/panel_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Future progress is a whole number while the fit reports a fraction, so the fraction is scaled:
// 0.25 becomes 250 of 1000.
constexpr int progressSteps = 1000;

QPushButton *textButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { color: #3F6836; border: none; padding: 8px 14px;"
                                         " font-weight: 600; } QPushButton:hover { background: #B8DFAC; border-radius: 8px; }"
                                         "QPushButton:disabled { color: #6F8F68; }"));
    return button;
}

}  // namespace

WeightsFitRow::WeightsFitRow(TreeManager &trees, GlobalSettings &settings, QWidget *parent)
    : QWidget(parent), trees_(trees), settings_(settings), optimize_(new QPushButton(QStringLiteral("Optimize"))),
      reset_(textButton(QStringLiteral("Reset to Defaults"), "resetParametersButton")), progress_(new QProgressBar),
      cancel_(textButton(QStringLiteral("Cancel"), "cancelOptimizeButton")), result_(new QLabel),
      cancelled_(std::make_shared<std::atomic<bool>>(false))
{
    optimize_->setObjectName(QStringLiteral("optimizeButton"));
    optimize_->setStyleSheet(filledButtonStyle(QStringLiteral("#3F6836"))
                             + QStringLiteral("QPushButton:disabled { background: #7E9F76; }"));
    progress_->setObjectName(QStringLiteral("optimizeProgress"));
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    result_->setObjectName(QStringLiteral("logLossText"));
    result_->setTextFormat(Qt::PlainText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(optimize_);
    buttons->addWidget(reset_);
    buttons->addWidget(progress_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(result_);
    showRunning(false);
    result_->hide();

    connect(optimize_, &QPushButton::clicked, this, &WeightsFitRow::optimize);
    connect(reset_, &QPushButton::clicked, this, [this] {
        use(Fsrs::defaultWeights);
        result_->setText(QStringLiteral("The default weights are in use."));
        result_->show();
    });
    // This just raises the flag. The row stays in its running state until the worker ends and
    // finish() is called. The member is read at the time of the click, so the flag is that of the
    // current run.
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_->store(true); });
    connect(&watcher_, &QFutureWatcherBase::progressValueChanged, progress_, &QProgressBar::setValue);
    connect(&watcher_, &QFutureWatcherBase::finished, this, &WeightsFitRow::finish);
}

WeightsFitRow::~WeightsFitRow()
{
    // The worker holds its own share of the flag and of the logs, and stops at its next step.
    cancelled_->store(true);
}

void WeightsFitRow::optimize()
{
    if (running_)
        return;
    running_ = true;
    // Each run gets a flag of its own: clearing the old one instead could revive an earlier worker
    // that still holds it.
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    // With no tree loaded the fit is started on an empty list, and the outcome is reported through
    // finish() as usual.
    std::vector<CardProgressPtr> logs = trees_.tree ? Fsrs::reviewLogsOf(*trees_.tree) : std::vector<CardProgressPtr>();
    const Fsrs::Weights current = trees_.fsrsParameters().w;
    // The lambda owns its logs, weights and share of the flag and does not capture the row, so it
    // can go on running after the row is destroyed.
    watcher_.setFuture(QtConcurrent::run([logs = std::move(logs), current,
                                          cancelled = cancelled_](QPromise<Fsrs::WeightsFit> &promise) {
        promise.setProgressRange(0, progressSteps);
        promise.addResult(Fsrs::fitWeights(
            logs, current, [&promise](double done) { promise.setProgressValue(int(done * progressSteps)); }, cancelled.get()));
    }));
    progress_->setValue(0);
    result_->hide();
    showRunning(true);
}

void WeightsFitRow::finish()
{
    // The state is reset before any early return below, or a hidden row would refuse to optimize
    // when shown again.
    running_ = false;
    showRunning(false);
    if (!isVisible())
        return;  // the panel was closed: the result goes with it
    const QFuture<Fsrs::WeightsFit> future = watcher_.future();
    // result() may be called only when a result exists.
    if (future.resultCount() == 0)
        return;
    const Fsrs::WeightsFit fit = future.result();
    using Outcome = Fsrs::OptimizeResult::Outcome;
    switch (fit.result.outcome) {
    case Outcome::Cancelled:
        result_->setText(QStringLiteral("Cancelled: the weights stay as they were."));
        break;
    case Outcome::TooLittleData:
        result_->setText(QStringLiteral("Not enough answers to fit yet: the defaults stay."));
        break;
    // Both outcomes carry weights to put in force; the two cases above leave the current ones
    // untouched.
    case Outcome::FirstStabilities:
    case Outcome::Trained:
        use(fit.result.w);
        // Both losses are shown with three decimals in the user's locale, so 0.34567 reads 0.346
        // where the decimal sign is a point.
        result_->setText(QStringLiteral("Log loss %1 → %2")
                             .arg(QLocale().toString(fit.before.logLoss, 'f', 3), QLocale().toString(fit.after.logLoss, 'f', 3)));
        break;
    }
    result_->show();
}

// The weights live in two places, the stored settings and the scheduler's parameters, and both
// must change together. The parameters are copied first so that everything in them other than the
// weights is kept.
void WeightsFitRow::use(const Fsrs::Weights &w)
{
    settings_.fsrsWeights = w;
    saveGlobalSettings(settings_, trees_.store());
    Fsrs::Parameters parameters = trees_.fsrsParameters();
    parameters.w = w;
    trees_.setFsrsParameters(parameters);
}

void WeightsFitRow::showRunning(bool running)
{
    // Resetting is blocked during a fit as well, since a fit that ended later would replace the
    // defaults just chosen.
    optimize_->setEnabled(!running);
    reset_->setEnabled(!running);
    progress_->setVisible(running);
    cancel_->setVisible(running);
}
