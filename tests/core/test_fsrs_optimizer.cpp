/*
 * Checks how FSRS weights are fitted to answer logs. Logs become histories through historyOf(),
 * optimize() turns histories into weights, and evaluate() measures how well given weights predict
 * the answers. The gradient is checked first against finite differences and then against the
 * backward pass, so a poor fit can be told from a wrong derivative. Fits on simulated learners are
 * judged by their log loss beside that of the true weights and of fsrs-rs, and the last tests
 * cover sparse or extreme logs and cancelling.
 */
#include "core/scheduling/fsrs_gradient.h"
#include "core/scheduling/fsrs_optimizer.h"
#include "core/scheduling/fsrs_training_model.h"
#include "support/fsrs_binding.h"
#include "support/fsrs_simulation.h"
#include "support/quennel_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Fsrs;

namespace {

constexpr qint64 msPerDay = 86'400'000;

bool sane(const Weights &w)
{
    // Finiteness is tested apart from the bounds, so a NaN fails whichever way the bounds are
    // compared.
    return std::all_of(w.begin(), w.end(), [](double x) { return std::isfinite(x); }) && withinBounds(w);
}

QString show(const Weights &w)
{
    QStringList parts;
    for (double x : w)
        parts << QString::number(x, 'g', 4);
    return parts.join(QLatin1Char(' '));
}

// Cards answered with the grades given, each answer the number of milliseconds given after the one before.
std::vector<History> cards(int count, const std::vector<std::pair<int, qint64>> &answers, qint64 start = 19'000 * msPerDay)
{
    std::vector<History> histories;
    for (int c = 0; c < count; ++c) {
        std::vector<ReviewEntry> log;
        // Cards start one minute apart, so their answers do not all share the same times.
        qint64 at = start + c * 60'000;
        for (const auto &[grade, after] : answers) {
            // The gaps add up: 0, 1 day and 3 days put the answers on days 0, 1 and 4 after the
            // card's start.
            at += after;
            // Only the first entry is marked New, because a later one would make historyOf() start
            // the card over.
            log.push_back({at, Grade(grade), log.empty() ? CardState::New : CardState::Review});
        }
        histories.push_back(historyOf(log));
    }
    return histories;
}

}  // namespace

Q_DECLARE_METATYPE(Fsrs::Weights)
Q_DECLARE_METATYPE(std::vector<Fsrs::History>)

class TestFsrsOptimizer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A card's answers count from its last start as new, by UTC calendar days.
    void historyCountsCalendarDays()
    {
        const qint64 day = 19'000 * msPerDay;
        const std::vector<ReviewEntry> log = {
            {day + 1000, Grade::Good, CardState::New},
            {day + 5 * msPerDay, Grade::Again, CardState::Review},
            {day + 9 * msPerDay, Grade::Hard, CardState::New},  // started over
            {day + 10 * msPerDay - 1, Grade(0), CardState::Learning},  // no such grade
            {day + 10 * msPerDay - 1, Grade::Good, CardState::Learning},
            {day + 10 * msPerDay + 1, Grade::Easy, CardState::Review},  // a minute past midnight
            {day + 3 * msPerDay, Grade::Good, CardState::Review},  // before the last
        };
        const History h = historyOf(log);
        // Of the seven entries, the two before the restart and the one with grade 0 drop out,
        // leaving Hard, Good, Easy and Good.
        QCOMPARE(h.size(), size_t(4));
        // Grade 2 is Hard, so the history begins at the restart and not at the first entry.
        QCOMPARE(h[0].grade, 2);
        // Almost 24 hours later, but one millisecond short of the next midnight.
        QCOMPARE(h[1].days, 0);
        // Only two milliseconds after the answer before, yet midnight lies between them.
        QCOMPARE(h[2].days, 1);
        // Dated seven days before the previous answer; the days stop at 0 instead of going
        // negative.
        QCOMPARE(h[3].days, 0);
        const std::vector<HistoryItem> items = predictedAnswers({h});
        // Only the answer at index 2 came on a later day than the one before it, so it is the only
        // one to predict.
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].step, 2);
    }

    // The gradient the fit follows is that of the loss.
    void gradientMatchesLoss_data()
    {
        QTest::addColumn<Weights>("w");
        QTest::newRow("between") << Weights{0.3, 1.1, 2.5, 7, 6, 0.7, 2.5, 0.05, 1.7, 0.2, 0.9, 1.4, 0.07, 0.3, 1.5, 0.55, 1.8, 0.5, 0.15, 0.08, 0.2};
        // Same-day answers that shrink stability, and a lapse floor that binds.
        QTest::newRow("defaults") << defaultWeights;
        QTest::newRow("floored lapses") << Weights{0.3, 1.1, 2.5, 7, 6, 0.7, 2.5, 0.05, 1.7, 0.2, 0.9, 4.5, 0.01, 0.8, 3.5, 0.55, 1.8, 1.9, 1.9, 0.6, 0.2};
    }

    void gradientMatchesLoss()
    {
        const std::vector<History> histories = simulateHistories(defaultWeights, 11, 400);
        // One formula for two number types: with double it gives the loss alone, with Dual<21>
        // also its derivative by every weight. The differences and the exact gradient therefore
        // belong to the same function.
        const auto loss = [&]<class T>(const std::array<T, 21> &w) {
            const TrainingModel<T> model(w);
            T sum = 0.0;
            for (const History &h : histories) {
                auto state = model.first(h[0].grade);
                for (size_t i = 1; i < h.size(); ++i) {
                    // An answer on the same day changes the state but adds no loss. Recall is
                    // taken from the state before next() moves it on, and any grade above 1
                    // (Again) counts as remembered.
                    if (h[i].days > 0)
                        sum = sum + model.logLoss(model.recall(h[i].days, state.s), h[i].grade > 1);
                    state = model.next(state, h[i].days, h[i].grade);
                }
            }
            return sum;
        };
        QFETCH(Weights, w);
        std::array<Dual<21>, 21> x;
        // Each weight is marked as its own variable, so a single pass yields all 21 derivatives in
        // exact.d.
        for (int i = 0; i < 21; ++i)
            x[i] = Dual<21>::variable(w[i], i);
        const Dual<21> exact = loss(x);
        // Carrying derivatives along must not change the value itself.
        QVERIFY(std::fabs(exact.v - loss(w)) < 1e-9 * std::fabs(exact.v));
        for (int i = 0; i < 21; ++i) {
            // The step grows with the weight, but not below 1e-6: a weight of 7 moves by 7e-6, one
            // of 0.05 by 1e-6.
            const double h = 1e-6 * std::max(1.0, std::fabs(w[i]));
            Weights up = w;
            Weights down = w;
            up[i] += h;
            down[i] -= h;
            // Stepping to both sides cancels the first error term, which a one-sided difference
            // would keep.
            const double numeric = (loss(up) - loss(down)) / (2 * h);
            QVERIFY2(std::fabs(numeric - exact.d[i]) <= 1e-4 * std::max(1.0, std::fabs(numeric)),
                     qPrintable(QStringLiteral("w%1: %2 by differences, %3 by the model").arg(i).arg(numeric).arg(exact.d[i])));
        }

        // The backward pass the fit uses gives the same.
        Weights backward{};
        // The same backward array goes into every call and is compared with the gradient over all
        // histories, so it has to start at zero.
        double backwardLoss = 0;
        for (const History &h : histories) {
            // A count is how much an answer weighs in the loss. Same-day answers and the first one
            // get 0, which matches the loss above.
            std::vector<double> counts(h.size());
            for (size_t i = 1; i < h.size(); ++i)
                counts[i] = h[i].days > 0 ? 1 : 0;
            backwardLoss += lossAndGradient(h, counts, w, backward);
        }
        QVERIFY(std::fabs(backwardLoss - exact.v) < 1e-9 * std::fabs(exact.v));
        for (int i = 0; i < 21; ++i) {
            // Both sides are computed derivatives, so the tolerance can be far tighter than for
            // the differences.
            QVERIFY2(std::fabs(backward[i] - exact.d[i]) <= 1e-8 * std::max(1.0, std::fabs(exact.d[i])),
                     qPrintable(QStringLiteral("w%1: %2 forward, %3 backward").arg(i).arg(exact.d[i]).arg(backward[i])));
        }
    }

    void fitsLikeFsrsRs_data()
    {
        QTest::addColumn<Weights>("truth");
        QTest::newRow("default learner") << defaultWeights;
        QTest::newRow("quick forgetter") << Weights{0.1, 0.6, 1.5, 5,   7.0, 0.6, 2.0, 0.02, 1.2, 0.2, 1.0,
                                                     1.8, 0.1, 0.3, 1.8, 0.5, 2.5, 0.3, 0.2,  0.1, 0.3};
        QTest::newRow("strong memory") << Weights{0.5, 2.5, 5.0, 15,  5.5, 1.0, 1.0, 0.05, 2.2, 0.1, 0.6,
                                                   1.2, 0.05, 0.2, 1.4, 0.7, 1.5, 0.6, 0.1,  0.05, 0.12};
    }

    // On 20,000 answers of a known learner our weights predict the answers as well as
    // the truth, and where Node.js is at hand as well as fsrs-rs's own.
    void fitsLikeFsrsRs()
    {
        QFETCH(Weights, truth);
        const std::vector<History> histories = simulateHistories(truth, 7, 20'000);
        std::vector<double> progress;
        const OptimizeResult ours = optimize(histories, [&](double p) { progress.push_back(p); });
        QCOMPARE(ours.outcome, OptimizeResult::Outcome::Trained);
        QVERIFY2(sane(ours.w), qPrintable(show(ours.w)));
        // Progress may repeat a value but must not go back, and it has to end at exactly 1.
        QVERIFY(!progress.empty() && std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.back(), 1.0);

        const Evaluation fitted = evaluate(histories, ours.w);
        const Evaluation known = evaluate(histories, truth);
        const Evaluation usual = evaluate(histories, defaultWeights);
        qInfo("log loss: ours %.4f, truth %.4f, defaults %.4f; RMSE ours %.4f, truth %.4f", fitted.logLoss,
              known.logLoss, usual.logLoss, fitted.rmse, known.rmse);
        // The fit may be at most 1% worse than the weights that produced the answers: a true loss
        // of 0.3000 allows 0.3030. A lower loss passes too, since a fit can also follow the chance
        // in its sample.
        QVERIFY2(fitted.logLoss <= known.logLoss * 1.01, qPrintable(show(ours.w)));

        // Comes after the checks against the truth, so those count even where Node.js is absent.
        if (const QString problem = FsrsBinding::install(QStringLiteral(FSRS_BINDING_DIR), QStringLiteral(FSRS_BINDING_PACKAGE));
            !problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("fsrs-rs is not at hand (%1)").arg(problem)));
        const FsrsBinding::Run run =
            FsrsBinding::run(QStringLiteral(FSRS_BINDING_DIR), QStringLiteral(FSRS_OPTIMIZER_DRIVER),
                             QJsonDocument(QJsonObject{{QStringLiteral("items"), bindingItems(histories)}}).toJson(QJsonDocument::Compact));
        if (!run.started)
            QSKIP("node cannot be started");
        QVERIFY2(run.ok, run.errors.constData());
        const QJsonObject answer = QJsonDocument::fromJson(run.output).object();
        const QJsonArray weights = answer.value(QStringLiteral("weights")).toArray();
        // Checked before the loop, so that a short or unreadable answer is shown as printed and
        // not read as zeros.
        QVERIFY2(weights.size() == 21, run.output.constData());
        Weights theirs;
        for (int i = 0; i < 21; ++i)
            theirs[i] = weights.at(i).toDouble();
        const Evaluation reference = evaluate(histories, theirs);
        qInfo("fsrs-rs: log loss %.4f, RMSE %.4f", reference.logLoss, reference.rmse);
        // Losses are compared and not the weights, since rather different weights can predict
        // nearly alike.
        QVERIFY2(fitted.logLoss <= reference.logLoss * 1.01,
                 qPrintable(QStringLiteral("ours %1 (%2), fsrs-rs %3 (%4)")
                                .arg(fitted.logLoss)
                                .arg(show(ours.w))
                                .arg(reference.logLoss)
                                .arg(show(theirs))));
    }

    void awkwardLogs_data()
    {
        QTest::addColumn<std::vector<History>>("histories");
        QTest::addColumn<bool>("keepsDefaults");
        const qint64 day = msPerDay;
        // Ten years of 365 days and two leap days.
        const qint64 decade = 3652 * day;
        QTest::newRow("nothing") << std::vector<History>{} << true;
        QTest::newRow("one card") << cards(1, {{3, 0}, {3, day}, {3, 3 * day}, {2, 8 * day}, {3, 20 * day}, {1, 50 * day},
                                                {3, day}, {3, 4 * day}, {4, 10 * day}, {3, 30 * day}})
                                  << true;
        QTest::newRow("all again") << cards(300, {{1, 0}, {1, day}, {1, day}, {1, 2 * day}, {1, day}, {1, 3 * day}}) << false;
        // Starts in 1970, because the gaps add up to nine decades.
        QTest::newRow("gaps of decades")
            << cards(200, {{3, 0}, {3, 2 * day}, {1, 3 * decade}, {3, 2 * decade}, {4, 4 * decade}}, 0) << false;
        // 2,000 answers, but no card has one on a later day, so there is nothing to predict.
        QTest::newRow("identical timestamps") << cards(100, std::vector<std::pair<int, qint64>>(20, {3, 0})) << true;
    }

    // Whatever the logs, the weights are finite and within bounds, and the defaults
    // when there is too little to fit.
    void awkwardLogs()
    {
        QFETCH(std::vector<History>, histories);
        QFETCH(bool, keepsDefaults);
        const OptimizeResult result = optimize(histories);
        QVERIFY2(sane(result.w), qPrintable(show(result.w)));
        // Tested both ways: too little data must be reported where the row says so and nowhere
        // else.
        QCOMPARE(result.outcome == OptimizeResult::Outcome::TooLittleData, keepsDefaults);
        if (keepsDefaults)
            QCOMPARE(result.w, defaultWeights);
        const Evaluation evaluation = evaluate(histories, result.w);
        // Holds for the empty log as well, where a plain average would divide zero by zero.
        QVERIFY(std::isfinite(evaluation.logLoss) && std::isfinite(evaluation.rmse));
    }

    // A cancelled fit stops and leaves the defaults.
    void cancelKeepsDefaults()
    {
        const std::vector<History> histories = simulateHistories(defaultWeights, 3, 5'000);
        std::atomic<bool> cancel = false;
        // The callback raises the flag once progress passes 0.3, so the fit is stopped while under
        // way and not before it starts.
        const OptimizeResult result = optimize(histories, [&](double p) { cancel = p > 0.3; }, &cancel);
        QCOMPARE(result.outcome, OptimizeResult::Outcome::Cancelled);
        QCOMPARE(result.w, defaultWeights);
    }
};

QUENNEL_TEST_MAIN(TestFsrsOptimizer)
#include "test_fsrs_optimizer.moc"
