/*
 * Times our fit of the weights on simulated histories, then has fsrs-rs fit the same histories and
 * divides the two times. If our fit does not train, the program ends; trouble with fsrs-rs is only
 * reported on stderr and leaves the ratio at 0, so our own time is still returned.
 */
#include "optimize_figures.h"

#include "core/scheduling/fsrs_optimizer.h"
#include "support/fsrs_binding.h"
#include "support/fsrs_simulation.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

OptimizeFigures optimizeFigures()
{
    const std::vector<Fsrs::History> histories = simulateHistories(Fsrs::defaultWeights, 2024, 100'000);
    OptimizeFigures figures;
    QElapsedTimer timer;
    timer.start();
    const Fsrs::OptimizeResult result = Fsrs::optimize(histories);
    figures.ms = double(timer.nsecsElapsed()) / 1e6;
    if (result.outcome != Fsrs::OptimizeResult::Outcome::Trained)
        qFatal("the weights were not fitted");

    const QString directory = QStringLiteral(FSRS_BINDING_DIR);
    if (const QString problem = FsrsBinding::install(directory, QStringLiteral(FSRS_BINDING_PACKAGE)); !problem.isEmpty()) {
        std::fprintf(stderr, "fsrs-rs is not at hand: %s\n", qPrintable(problem));
        return figures;
    }
    const QByteArray input =
        QJsonDocument(QJsonObject{{QStringLiteral("items"), bindingItems(histories)}}).toJson(QJsonDocument::Compact);
    const FsrsBinding::Run run = FsrsBinding::run(directory, QStringLiteral(FSRS_OPTIMIZER_DRIVER), input, 900'000);
    // The time the driver reports, not that of the whole run. Output that cannot be parsed gives
    // 0, which the check below stops before the division.
    const double theirs = QJsonDocument::fromJson(run.output).object().value(QStringLiteral("ms")).toDouble();
    if (!run.ok || theirs <= 0) {
        std::fprintf(stderr, "fsrs-rs did not fit: %s\n", run.errors.constData());
        return figures;
    }
    // Above 1 when ours is slower: 3000 ms against 2000 ms gives 1.5.
    figures.ratio = figures.ms / theirs;
    return figures;
}
