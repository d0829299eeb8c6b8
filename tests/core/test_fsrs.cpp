/*
 * Replays stored answer histories through review() and compares the card after each answer with
 * recorded reference results, then with fsrs-rs run in a Node process. Both comparisons read the
 * same JSON, which is decompressed once and split into named groups, and both carry our own card
 * forward from answer to answer. The remaining tests need no reference: they feed review() damaged
 * cards, odd grades and changed parameters, and check the ranges or the direction of the result. A
 * history that differs from the recorded results is left at its first difference, while fsrs-rs
 * judges each step on its own.
 */
#include "core/scheduling/fsrs.h"
#include "support/fsrs_binding.h"
#include "support/quennel_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <limits>

using namespace Fsrs;

// Lets a Memory be a column of a test data table, as badMemoryIsSafe needs.
Q_DECLARE_METATYPE(Fsrs::Memory)

namespace {

// 24 * 60 * 60 * 1000 milliseconds.
constexpr qint64 msPerDay = 86'400'000;

// Number of the UTC day that holds ms, rounded down also before 1970. Integer division rounds
// toward zero, so a negative remainder takes off one more day: -1 ms gives 0 - 1 = -1, while
// exactly -86,400,000 ms has no remainder and gives -1.
qint64 utcDay(qint64 ms) { return ms / msPerDay - (ms % msPerDay < 0 ? 1 : 0); }

bool closeTo(double ours, double reference, double tolerance)
{
    // The tolerance is relative to the larger value, so 1e-6 means about six matching digits at
    // any size. Two zeros agree because 0 <= 0 holds; a NaN on either side makes the comparison
    // false and so counts as a difference.
    return std::fabs(ours - reference) <= tolerance * std::max(std::fabs(ours), std::fabs(reference));
}

// The published scheduler's answers, written by make_fsrs_histories.js.
const QJsonObject &histories()
{
    // Read on the first call and kept for the whole run. Data that does not decompress or parse
    // ends as an empty object, which gives no groups; initTestCase relies on that.
    static const QJsonObject loaded =
        QJsonDocument::fromJson(qUncompress(readFile(QStringLiteral(FSRS_HISTORIES)))).object();
    return loaded;
}

QJsonArray groups() { return histories().value(QStringLiteral("groups")).toArray(); }

// Lists the fields in the order the reference rows use from index 2 on, so the two arrays in a
// failure message can be read side by side. The reference row has the grade and the time in front.
QString describe(const Memory &m, double recall)
{
    return QStringLiteral("[%1,%2,%3,%4,%5,%6,%7,%8,%9]")
        .arg(m.due)
        .arg(m.stability, 0, 'g', 12)
        .arg(m.difficulty, 0, 'g', 12)
        .arg(int(m.state))
        .arg(m.step)
        .arg(m.intervalDays)
        .arg(m.reps)
        .arg(m.lapses)
        .arg(recall, 0, 'g', 12);
}

QString referenceDirectory() { return QStringLiteral(FSRS_BINDING_DIR); }

// Installs the binding into the build tree once; an empty string when it is there.
QString installBinding()
{
    return FsrsBinding::install(referenceDirectory(), QStringLiteral(FSRS_BINDING_PACKAGE));
}

}  // namespace

class TestFsrs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test runs none of the test functions once initTestCase has failed, so a damaged file
        // gives one clear message instead of empty data tables.
        QVERIFY2(!groups().isEmpty(), FSRS_HISTORIES " is missing or damaged");
        qInfo().noquote() << "reference:" << histories().value(QStringLiteral("reference")).toString();
    }

    void matchesReference_data()
    {
        QTest::addColumn<QJsonArray>("histories");
        // One row per group, so a failure names the kind of history that differs.
        for (const QJsonValue group : groups())
            QTest::newRow(qPrintable(group[QStringLiteral("name")].toString()))
                << group[QStringLiteral("histories")].toArray();
    }

    // Due time to the millisecond, stability and difficulty to 1e-6 and every other
    // field exactly, after every review of every history.
    void matchesReference()
    {
        QFETCH(QJsonArray, histories);
        int differing = 0;
        int reviews = 0;
        QString first;
        for (qsizetype h = 0; h < histories.size(); ++h) {
            const QJsonArray steps = histories.at(h)[QStringLiteral("reviews")].toArray();
            // Every history starts from a default Memory, which is a new card.
            Memory card;
            for (qsizetype i = 0; i < steps.size(); ++i) {
                ++reviews;
                // A row holds the grade, the time, eight expected card fields at 2 to 9, and at 10
                // the chance of recall just before the answer.
                const QJsonArray r = steps.at(i).toArray();
                const auto grade = Grade(r.at(0).toInt());
                // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far more
                // than present-day epoch milliseconds need.
                const qint64 time = qint64(r.at(1).toDouble());
                // Recall and the time since the last answer must be taken before review() replaces
                // the card, because afterwards lastReview is already the time of this answer.
                const double recall = retrievability(card, time);
                const qint64 sinceLast = card.state == CardState::New ? 0 : time - card.lastReview;
                card = review(card, grade, time);
                QStringList differ;
                const auto expect = [&differ](bool same, const char *field) {
                    if (!same)
                        differ << QLatin1String(field);
                };
                // The -1 defaults make a field that is absent from the row show up as a
                // difference; a default of 0 could match a real 0, such as the lapses of a new
                // card.
                expect(card.due == qint64(r.at(2).toDouble(-1)), "due");
                expect(closeTo(card.stability, r.at(3).toDouble(-1), 1e-6), "stability");
                expect(closeTo(card.difficulty, r.at(4).toDouble(-1), 1e-6), "difficulty");
                expect(int(card.state) == r.at(5).toInt(-1), "state");
                expect(card.step == r.at(6).toInt(-1), "step");
                expect(card.intervalDays == r.at(7).toInt(-1), "interval");
                expect(card.reps == r.at(8).toInt(-1), "reps");
                expect(card.lapses == r.at(9).toInt(-1), "lapses");
                expect(closeTo(recall, r.at(10).toDouble(-1), 1e-6), "retrievability");
                if (differ.isEmpty())
                    continue;
                // Counts histories rather than reviews, since the break below ends a history at
                // its first difference. Only the first one is described, to keep the message
                // readable.
                if (differing++ == 0)
                    first = QStringLiteral("history %1, review %2 (grade %3, %4 ms after the last): %5 differ: "
                                           "ours %6, reference %7")
                                .arg(h)
                                .arg(i)
                                .arg(int(grade))
                                .arg(sinceLast)
                                .arg(differ.join(QStringLiteral(", ")), describe(card, recall),
                                     QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)));
                // Later reviews build on a card the reference does not have.
                break;
            }
        }
        // Fails only after all histories have run, so the message can tell one odd history from a
        // general disagreement.
        if (differing > 0)
            QFAIL(qPrintable(QStringLiteral("%1 of %2 histories part from the reference; the first: %3")
                                 .arg(differing)
                                 .arg(histories.size())
                                 .arg(first)));
        // A group without any reviews would otherwise pass with nothing compared.
        QVERIFY(reviews > 0);
    }

    // Every memory step of the same histories against fsrs-rs, through its Node binding,
    // which computes in 32-bit floats.
    void matchesFsrsRs()
    {
        // A machine without the binding skips this test rather than failing it.
        if (const QString problem = installBinding(); !problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("fsrs-rs is not at hand (%1)").arg(problem)));

        // The two lists grow together: asked[i] is the card before a step with its days and grade,
        // ours[i] is our card after that step.
        QJsonArray asked;
        std::vector<Memory> ours;
        for (const QJsonValue group : groups()) {
            for (const QJsonValue history : group[QStringLiteral("histories")].toArray()) {
                Memory card;
                for (const QJsonValue step : history[QStringLiteral("reviews")].toArray()) {
                    const int grade = step[0].toInt();
                    const qint64 time = qint64(step[1].toDouble());
                    // Days are counted by UTC midnights crossed, not by hours passed: from 23:59
                    // to 00:01 is 1 day, from 00:01 to 23:59 is 0.
                    const qint64 days = card.state == CardState::New ? 0 : utcDay(time) - utcDay(card.lastReview);
                    asked.append(QJsonArray{card.state == CardState::New ? 0.0 : card.stability, card.difficulty,
                                            double(days), grade});
                    // The next question starts from our card, not from the binding's answer, so
                    // 32-bit rounding cannot add up along a history.
                    card = review(card, Grade(grade), time);
                    ours.push_back(card);
                }
            }
        }

        QProcess node;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // NODE_PATH lets the driver script find packages installed in the build tree, which is not
        // where the script itself lies.
        environment.insert(QStringLiteral("NODE_PATH"), referenceDirectory() + QStringLiteral("/node_modules"));
        node.setProcessEnvironment(environment);
        node.start(QStringLiteral("node"), {QStringLiteral(FSRS_BINDING_DRIVER)});
        if (!node.waitForStarted())
            QSKIP("node cannot be started");
        node.write(QJsonDocument(asked).toJson(QJsonDocument::Compact));
        // Ends the driver's standard input once the questions are written; without it a script
        // that reads to the end of its input would wait until the timeout.
        node.closeWriteChannel();
        // The exit status and code mean something only after the process has finished, so the wait
        // of up to two minutes comes first.
        QVERIFY2(node.waitForFinished(120'000) && node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0,
                 node.readAllStandardError().constData());
        const QJsonArray answers = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
        // Answers are matched to questions by position alone, so the counts must agree before any
        // are compared.
        QCOMPARE(answers.size(), qsizetype(ours.size()));

        int differing = 0;
        QString first;
        for (size_t i = 0; i < ours.size(); ++i) {
            const QJsonArray answer = answers.at(qsizetype(i)).toArray();
            // A 32-bit float carries about seven digits and loses some of them in the formulas,
            // hence 1e-4 here against 1e-6 for the recorded results.
            if (closeTo(ours[i].stability, answer.at(0).toDouble(-1), 1e-4) &&
                closeTo(ours[i].difficulty, answer.at(1).toDouble(-1), 1e-4))
                continue;
            if (differing++ == 0)
                first = QStringLiteral("step %1 %2: ours %3, %4; fsrs-rs %5")
                            .arg(i)
                            .arg(QString::fromUtf8(QJsonDocument(asked.at(qsizetype(i)).toArray()).toJson(QJsonDocument::Compact)))
                            .arg(ours[i].stability, 0, 'g', 10)
                            .arg(ours[i].difficulty, 0, 'g', 10)
                            .arg(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        }
        if (differing > 0)
            QFAIL(qPrintable(QStringLiteral("%1 of %2 steps differ; the first: %3").arg(differing).arg(ours.size()).arg(first)));
    }

    // A damaged memory or grade still gives a card that is due at a sound time.
    void badMemoryIsSafe_data()
    {
        // Most rows spoil one thing about an ordinary card last answered at the start of UTC day
        // 20,000 and due five days later.
        const qint64 day = 20'000 * msPerDay;
        Memory review;
        review.state = CardState::Review;
        review.stability = 5;
        review.difficulty = 5;
        review.lastReview = day;
        review.due = day + 5 * msPerDay;
        review.intervalDays = 5;
        QTest::addColumn<Memory>("memory");
        QTest::addColumn<int>("grade");
        QTest::addColumn<qint64>("at");
        Memory nan = review;
        nan.stability = std::numeric_limits<double>::quiet_NaN();
        nan.difficulty = std::numeric_limits<double>::quiet_NaN();
        Memory negative = review;
        negative.stability = -3;
        negative.difficulty = -1;
        Memory step = review;
        step.state = CardState::Learning;
        step.step = 99;
        QTest::newRow("NaN stability and difficulty") << nan << 3 << day + 3 * msPerDay;
        QTest::newRow("negative stability and difficulty") << negative << 1 << day + 9 * msPerDay;
        QTest::newRow("grade 0") << review << 0 << day + msPerDay;
        QTest::newRow("new card, grade 0") << Memory{} << 0 << day;
        QTest::newRow("grade 7") << review << 7 << day + msPerDay;
        // The answer lies 40 days before lastReview, so the time passed is negative.
        QTest::newRow("answer before the last") << review << 3 << day - 40 * msPerDay;
        QTest::newRow("learning step past the last") << step << 2 << day + 60'000;
    }

    void badMemoryIsSafe()
    {
        QFETCH(Memory, memory);
        QFETCH(int, grade);
        QFETCH(qint64, at);
        const Memory next = review(memory, Grade(grade), at);
        // The card must come back after the answer and within 36,500 days of it, the same limit
        // that holds for the interval and the stability.
        QVERIFY(next.due > at);
        QVERIFY(next.due <= at + 36500 * msPerDay);
        QVERIFY(next.intervalDays >= 0 && next.intervalDays <= 36500);
        // The time given is stored as it is, even when it lies before the previous answer.
        QCOMPARE(next.lastReview, at);
        QVERIFY(next.stability >= 0.001 && next.stability <= 36500);
        QVERIFY(next.difficulty >= 1 && next.difficulty <= 10);
    }

    // The user's retention, longest interval and fitted weights reach the schedule.
    void parametersShapeTheSchedule()
    {
        const qint64 day = 20'000 * msPerDay;
        // A card answered exactly when its 40 days of stability have passed, so only the
        // parameters differ between the calls below.
        Memory known;
        known.state = CardState::Review;
        known.stability = 40;
        known.difficulty = 5;
        known.lastReview = day;
        const qint64 at = day + 40 * msPerDay;
        const auto interval = [&](const Parameters &parameters) { return review(known, Grade::Good, at, parameters).intervalDays; };
        const int usual = interval({});
        // Leaving the parameters out must equal passing default ones.
        QCOMPARE(review(known, Grade::Good, at).intervalDays, usual);
        Parameters stricter;
        stricter.desiredRetention = 0.97;
        Parameters looser;
        looser.desiredRetention = 0.7;
        // Wanting 97% recall brings the card back sooner than usual, and settling for 70% later.
        QVERIFY2(interval(stricter) < usual && usual < interval(looser),
                 qPrintable(QStringLiteral("%1 %2 %3").arg(interval(stricter)).arg(usual).arg(interval(looser))));
        Parameters capped;
        capped.maximumInterval = 7;
        QCOMPARE(interval(capped), 7);
        Parameters quickerGain;
        quickerGain.w[8] += 0.5;  // recall multiplies stability more
        QVERIFY(review(known, Grade::Good, at, quickerGain).stability > review(known, Grade::Good, at).stability);
        Parameters firstGood;
        // The first answer takes its stability from the weight at grade - 1: Good is 3, so w[2]
        // gives exactly 5.
        firstGood.w[2] = 5;
        QCOMPARE(review(Memory{}, Grade::Good, at, firstGood).stability, 5.0);
    }
};

QUENNEL_TEST_MAIN(TestFsrs)
#include "test_fsrs.moc"
