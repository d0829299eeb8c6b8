#include "core/scheduling/fsrs.h"
#include "support/quennel_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <cmath>
#include <random>

using namespace Fsrs;

namespace {

constexpr qint64 msPerMinute = 60'000;
constexpr qint64 msPerDay = 86'400'000;

struct History {
    qint64 start = 0;
    std::vector<std::pair<Grade, qint64>> reviews;
};

enum Delay { Minutes, AroundDue, Days, Years };

// Review times follow the card's own schedule: a card is often answered minutes after
// the last review, well before or after its due time, or only years later.
qint64 nextTime(std::mt19937_64 &rng, Delay delay, const Memory &card, qint64 last)
{
    const auto uniform = [&rng](qint64 low, qint64 high) { return std::uniform_int_distribution<qint64>(low, high)(rng); };
    switch (delay) {
    case Minutes:
        return last + uniform(0, 180 * msPerMinute);
    case AroundDue:
        if (card.state != CardState::New) {
            const double share = std::uniform_real_distribution<double>(0.05, 3.0)(rng);
            return std::max(last, card.lastReview + qint64(double(card.due - card.lastReview) * share));
        }
        return last + uniform(0, 20 * msPerMinute);
    case Days:
        return last + uniform(msPerDay, 90 * msPerDay);
    case Years:
        return last + uniform(365 * msPerDay, 25 * 365 * msPerDay);
    }
    return last;
}

std::vector<History> makeHistories(quint64 seed, int count, int length, const QList<int> &gradeWeights,
                                   const QList<int> &delayWeights)
{
    std::mt19937_64 rng(seed);
    std::discrete_distribution<int> grades(gradeWeights.begin(), gradeWeights.end());
    std::discrete_distribution<int> delays(delayWeights.begin(), delayWeights.end());
    // 1990 to 2040, at any millisecond.
    std::uniform_int_distribution<qint64> starts(631'152'000'000, 2'208'988'800'000);
    std::vector<History> histories(static_cast<size_t>(count));
    for (History &history : histories) {
        history.start = starts(rng);
        Memory card;
        qint64 time = history.start;
        for (int i = 0; i < length; ++i) {
            time = nextTime(rng, Delay(delays(rng)), card, time);
            const Grade grade = Grade(grades(rng) + 1);
            history.reviews.emplace_back(grade, time);
            card = review(card, grade, time);
        }
    }
    return histories;
}

QByteArray toJson(const std::vector<History> &histories)
{
    QByteArray json = "[";
    for (const History &history : histories) {
        json += "{\"start\":" + QByteArray::number(history.start) + ",\"reviews\":[";
        for (const auto &[grade, time] : history.reviews)
            json += '[' + QByteArray::number(int(grade)) + ',' + QByteArray::number(time) + "],";
        json.chop(history.reviews.empty() ? 0 : 1);
        json += "]},";
    }
    json.chop(histories.empty() ? 0 : 1);
    return json + ']';
}

bool closeTo(double ours, double reference)
{
    return std::fabs(ours - reference) <= 1e-6 * std::max(std::fabs(ours), std::fabs(reference));
}

QString referenceDirectory() { return QStringLiteral(FSRS_REFERENCE_DIR); }

bool referenceInstalled(const QString &directory)
{
    const QJsonObject package =
        QJsonDocument::fromJson(readFile(directory + QStringLiteral("/node_modules/ts-fsrs/package.json"))).object();
    return QStringLiteral("ts-fsrs@") + package.value(QStringLiteral("version")).toString() ==
           QStringLiteral(FSRS_REFERENCE_PACKAGE);
}

}  // namespace

class TestFsrs : public QObject {
    Q_OBJECT

    quint64 seed_ = 0;

    // The reference's cards after each review, one array per history.
    QJsonArray referenceResults(const std::vector<History> &histories)
    {
        QProcess node;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), referenceDirectory() + QStringLiteral("/node_modules"));
        node.setProcessEnvironment(environment);
        node.start(QStringLiteral("node"), {QStringLiteral(FSRS_REFERENCE_DRIVER)});
        node.write(toJson(histories));
        node.closeWriteChannel();
        if (!node.waitForFinished(120'000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
            qWarning().noquote() << "node:" << node.errorString() << node.readAllStandardError();
            return {};
        }
        return QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    }

private Q_SLOTS:
    // Installs the reference into the build tree once; a failed install fails the test.
    void initTestCase()
    {
        const QByteArray fixed = qgetenv("QUENNEL_FSRS_SEED");
        seed_ = fixed.isEmpty() ? QRandomGenerator::system()->generate64() : fixed.toULongLong();
        qInfo("seed %llu (set QUENNEL_FSRS_SEED to repeat)", seed_);

        const QString directory = referenceDirectory();
        if (referenceInstalled(directory))
            return;
        const QString partial = directory + QStringLiteral(".partial");
        QDir(partial).removeRecursively();
        QProcess npm;
        npm.setProcessChannelMode(QProcess::MergedChannels);
        npm.start(QStringLiteral("npm"), {QStringLiteral("install"), QStringLiteral("--prefix"), partial,
                                          QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                          QStringLiteral(FSRS_REFERENCE_PACKAGE)});
        if (!npm.waitForStarted())
            QFAIL("npm cannot be started: scripts/install-deps installs nodejs and npm");
        const bool finished = npm.waitForFinished(240'000);
        const QByteArray output = npm.readAll();
        if (!finished || npm.exitStatus() != QProcess::NormalExit || npm.exitCode() != 0 || !referenceInstalled(partial))
            QFAIL(qPrintable(QStringLiteral("npm could not install %1:\n%2")
                                 .arg(QStringLiteral(FSRS_REFERENCE_PACKAGE), QString::fromLocal8Bit(output))));
        QDir(directory).removeRecursively();
        QVERIFY(QDir().rename(partial, directory));
    }

    void matchesReference_data()
    {
        QTest::addColumn<int>("histories");
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("grades");  // weights of again, hard, good, easy
        QTest::addColumn<QList<int>>("delays");  // weights of minutes, around due, days, years
        QTest::newRow("first review, again") << 1 << 1 << QList<int>{1, 0, 0, 0} << QList<int>{1, 0, 0, 0};
        QTest::newRow("first review, hard") << 1 << 1 << QList<int>{0, 1, 0, 0} << QList<int>{1, 0, 0, 0};
        QTest::newRow("first review, good") << 1 << 1 << QList<int>{0, 0, 1, 0} << QList<int>{1, 0, 0, 0};
        QTest::newRow("first review, easy") << 1 << 1 << QList<int>{0, 0, 0, 1} << QList<int>{1, 0, 0, 0};
        QTest::newRow("same day") << 1000 << 30 << QList<int>{1, 1, 1, 1} << QList<int>{8, 1, 1, 0};
        QTest::newRow("early and late") << 1000 << 30 << QList<int>{1, 1, 2, 1} << QList<int>{1, 8, 0, 0};
        QTest::newRow("long gaps") << 1000 << 20 << QList<int>{1, 1, 1, 1} << QList<int>{2, 2, 2, 3};
        QTest::newRow("mostly easy") << 500 << 40 << QList<int>{1, 1, 2, 12} << QList<int>{1, 4, 1, 1};
    }

    void matchesReference()
    {
        QFETCH(int, histories);
        QFETCH(int, length);
        QFETCH(QList<int>, grades);
        QFETCH(QList<int>, delays);
        const quint64 rowSeed = seed_ + qHash(QByteArray(QTest::currentDataTag()), 0);
        const std::vector<History> made = makeHistories(rowSeed, histories, length, grades, delays);
        const QJsonArray reference = referenceResults(made);
        QCOMPARE(reference.size(), qsizetype(made.size()));

        for (size_t h = 0; h < made.size(); ++h) {
            const QJsonArray steps = reference.at(qsizetype(h)).toArray();
            Memory card;
            for (size_t i = 0; i < made[h].reviews.size(); ++i) {
                const auto [grade, time] = made[h].reviews[i];
                const double recall = retrievability(card, time);
                const qint64 sinceLast = card.state == CardState::New ? 0 : time - card.lastReview;
                card = review(card, grade, time);
                const QJsonArray r = steps.at(qsizetype(i)).toArray();
                QStringList differ;
                const auto expect = [&differ](bool same, const char *field) {
                    if (!same)
                        differ << QLatin1String(field);
                };
                expect(card.due == qint64(r.at(0).toDouble(-1)), "due");
                expect(closeTo(card.stability, r.at(1).toDouble(-1)), "stability");
                expect(closeTo(card.difficulty, r.at(2).toDouble(-1)), "difficulty");
                expect(int(card.state) == r.at(3).toInt(-1), "state");
                expect(card.step == r.at(4).toInt(-1), "step");
                expect(card.intervalDays == r.at(5).toInt(-1), "interval");
                expect(card.reps == r.at(6).toInt(-1), "reps");
                expect(card.lapses == r.at(7).toInt(-1), "lapses");
                expect(closeTo(recall, r.at(8).toDouble(-1)), "retrievability");
                if (!differ.isEmpty()) {
                    const QString ours = QStringLiteral("[%1,%2,%3,%4,%5,%6,%7,%8,%9]")
                                             .arg(card.due)
                                             .arg(card.stability, 0, 'g', 12)
                                             .arg(card.difficulty, 0, 'g', 12)
                                             .arg(int(card.state))
                                             .arg(card.step)
                                             .arg(card.intervalDays)
                                             .arg(card.reps)
                                             .arg(card.lapses)
                                             .arg(recall, 0, 'g', 12);
                    QFAIL(qPrintable(QStringLiteral("seed %1, history %2, review %3 (grade %4, %5 ms after the "
                                                    "last): %6 differ: ours %7, reference %8")
                                         .arg(seed_)
                                         .arg(h)
                                         .arg(i)
                                         .arg(int(grade))
                                         .arg(sinceLast)
                                         .arg(differ.join(QStringLiteral(", ")), ours,
                                              QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)))));
                }
            }
        }
    }
};

QUENNEL_TEST_MAIN(TestFsrs)
#include "test_fsrs.moc"
