#include "core/scheduling/deck_statistics.h"
#include "core/storage/progress_file.h"
#include "core/scheduling/spaced_review.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "support/quennel_test.h"

#include <QDateTime>

// Studies under spaced scheduling: which cards a study takes, answers, and statistics.
class TestSpacedStudy : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_{1'700'000'000};
    std::unique_ptr<AppState> state_;

    SessionData &sesD() { return state_->sesD; }
    TreeManager &trees() { return state_->sesD.treeManager; }

    void schedule(int newCardsPerDay, int buttons = 4)
    {
        state_->globals.spacedScheduling = true;
        state_->globals.newCardsPerDay = newCardsPerDay;
        state_->globals.difficultyButtons = buttons;
        trees().setScheduling(true, newCardsPerDay);
    }

    static CardPtr newCard(const QByteArray &front) { return std::make_shared<QNCard>(front, "back"); }

    // A card in review, due at that time.
    static CardPtr learnedCard(const QByteArray &front, qint64 dueMs, std::vector<ReviewEntry> log = {})
    {
        auto card = newCard(front);
        auto *progress = new CardProgress;
        progress->memory = {Fsrs::CardState::Review, 10, 5, 0, dueMs, dueMs - 10 * 86'400'000, 10, 3, 0};
        progress->log = std::move(log);
        card->progress = CardProgressPtr(progress);
        card->nextStudyTime = SpacedReview::nextStudyTimeFor(dueMs);
        return card;
    }

    DeckPtr addDeck(const QString &name, std::initializer_list<CardPtr> cards, bool shuffle = false)
    {
        auto deck = std::make_shared<Deck>(name, shuffle);
        for (const CardPtr &card : cards)
            deck->list->push_back(card);
        trees().tree->list->push_back(deck);
        return deck;
    }

    qint64 toView(int row) { return trees().rows().at(row).toView; }

    // Fronts shown by a study of the deck, answering each card with the grade the
    // answers give for its front (Good for any other).
    QList<QByteArray> studyAnswering(const DeckPtr &deck, const QMap<QByteArray, QList<int>> &positions = {})
    {
        QMap<QByteArray, QList<int>> left = positions;
        QList<QByteArray> shown;
        startStudySession(sesD(), *deck);
        while (sesD().studying) {
            const QByteArray front = sesD().shownText.toUtf8();
            shown.append(front);
            const int position = left[front].isEmpty() ? 2 : left[front].takeFirst();
            gradeCard(sesD(), state_->globals, position);
        }
        endStudySession(sesD());
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Days are local: a zone far from UTC shows where one is taken for the other.
        qputenv("TZ", "Asia/Kolkata");
    }

    void init()
    {
        clock_.setSeconds(1'700'000'000);
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
    }

    void buttonsGiveGrades_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QList<int>>("grades");
        QTest::newRow("2 buttons") << 2 << QList<int>{1, 3};
        QTest::newRow("3 buttons") << 3 << QList<int>{1, 2, 3};
        QTest::newRow("4 buttons") << 4 << QList<int>{1, 2, 3, 4};
    }

    void buttonsGiveGrades()
    {
        QFETCH(int, buttons);
        QFETCH(QList<int>, grades);
        for (int position = 0; position < buttons; ++position)
            QCOMPARE(int(SpacedReview::gradeFor(position, buttons)), grades[position]);
    }

    // A shuffled deck: the due card and the first new cards in deck order, up to the
    // limit; the card not yet due stays out.
    void studyTakesDueCardsAndTheDaysNewCards()
    {
        schedule(3);
        const qint64 now = clock_.nowMilliseconds();
        const DeckPtr deck = addDeck(QStringLiteral("D"), {newCard("n0"), learnedCard("later", now + 86'400'000), newCard("n1"),
                                                           learnedCard("due", now - 1000), newCard("n2"), newCard("n3"),
                                                           newCard("n4")},
                                     true);
        QCOMPARE(toView(0), 4);
        QList<QByteArray> shown = studyAnswering(deck);
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, (QList<QByteArray>{"due", "n0", "n1", "n2"}));
        // The day's new cards are taken, and the rest waits for tomorrow.
        QCOMPARE(toView(0), 0);
        QCOMPARE(studyAnswering(deck), QList<QByteArray>{});
        clock_.setSeconds(clock_.nowSeconds() + 11 * 60);  // the learning step of Good is 10 minutes
        QCOMPARE(toView(0), 3);
        clock_.setSeconds(clock_.nowSeconds() + 86'400);
        QCOMPARE(toView(0), 1 + 3 + 2);  // "later", the three learnt today, n3 and n4
        QCOMPARE(studyAnswering(deck).size(), 6);
    }

    void theLimitCountsEveryDecksNewCards()
    {
        schedule(3);
        const DeckPtr a = addDeck(QStringLiteral("A"), {newCard("a0"), newCard("a1")});
        addDeck(QStringLiteral("B"), {newCard("b0"), newCard("b1"), newCard("b2")});
        QCOMPARE(toView(3), 3);  // rows: A, a0, a1, B
        studyAnswering(a);
        QCOMPARE(toView(3), 1);
        clock_.setSeconds(clock_.nowSeconds() - 86'400);  // set back: today's answers are tomorrow's
        QCOMPARE(toView(3), 3);
    }

    void againComesBackLaterInTheSameStudy()
    {
        schedule(20);
        const DeckPtr deck = addDeck(QStringLiteral("D"), {newCard("a"), newCard("b"), newCard("c")});
        const QList<QByteArray> shown = studyAnswering(deck, {{"a", {0, 0, 2}}, {"b", {3}}});
        QCOMPARE(shown, (QList<QByteArray>{"a", "b", "c", "a", "a"}));
        const CardProgress &a = *deck->list->at(0).card()->progress;
        using G = Fsrs::Grade;
        using S = Fsrs::CardState;
        QCOMPARE(a.log, (std::vector<ReviewEntry>{{clock_.nowMilliseconds(), G::Again, S::New},
                                                  {clock_.nowMilliseconds(), G::Again, S::Learning},
                                                  {clock_.nowMilliseconds(), G::Good, S::Learning}}));
        QCOMPARE(deck->list->at(1).card()->progress->memory.state, S::Review);  // Easy graduates at once
        QCOMPARE(deck->list->at(1).card()->nextStudyTime,
                 SpacedReview::nextStudyTimeFor(deck->list->at(1).card()->progress->memory.due));
    }

    // Answers under spaced scheduling leave the fixed rule alone, and the other way round.
    void fixedRuleStudiesEveryCardAndKeepsTheMemory()
    {
        schedule(1);
        const DeckPtr deck = addDeck(QStringLiteral("D"), {newCard("a"), newCard("b")});
        studyAnswering(deck);
        const CardProgressPtr learnt = deck->list->at(0).card()->progress;
        QVERIFY(learnt);
        state_->globals.spacedScheduling = false;
        trees().setScheduling(false, 1);
        QCOMPARE(toView(0), 1);  // b is new and due by the fixed rule; a waits for its step
        QCOMPARE(studyAnswering(deck).size(), 2);
        QCOMPARE(deck->list->at(0).card()->progress, learnt);
    }

    void statistics_data()
    {
        QTest::addColumn<bool>("spaced");
        QTest::addColumn<qint64>("dueToday");
        QTest::addColumn<qint64>("dueNow");
        QTest::newRow("fixed intervals: every new card is due") << false << qint64(2 + 3) << qint64(1 + 3);
        QTest::newRow("spaced: two new cards left today") << true << qint64(2 + 2) << qint64(1 + 2);
    }

    void statistics()
    {
        QFETCH(bool, spaced);
        QFETCH(qint64, dueToday);
        QFETCH(qint64, dueNow);
        // 20:00 UTC is 01:30 of the next day in Kolkata, where the day began at 18:30 UTC.
        const auto at = [](const char *utc) { return QDateTime::fromString(QLatin1String(utc), Qt::ISODate).toMSecsSinceEpoch(); };
        clock_.setSeconds(at("2026-03-10T20:00:00Z") / 1000);
        using G = Fsrs::Grade;
        using S = Fsrs::CardState;
        const std::vector<ReviewEntry> log = {{at("2026-03-09T20:00:00Z"), G::Good, S::New},
                                              {at("2026-03-10T18:00:00Z"), G::Again, S::Review},
                                              {at("2026-03-10T19:00:00Z"), G::Good, S::Relearning},
                                              {at("2026-03-11T18:30:00Z"), G::Good, S::Review}};  // clock set back
        Deck deck;
        deck.list->assign({learnedCard("overdue", at("2026-03-07T20:00:00Z")), learnedCard("late tonight", at("2026-03-11T18:00:00Z")),
                           newCard("n0"), learnedCard("tomorrow", at("2026-03-11T19:00:00Z")), newCard("n1"),
                           learnedCard("in six days", at("2026-03-17T18:00:00Z"), log),
                           learnedCard("in seven days", at("2026-03-17T18:30:00Z")), newCard("n2"),
                           learnedCard("in 29 days", at("2026-04-08T18:30:00Z")), learnedCard("in 30 days", at("2026-04-09T18:30:00Z"))});
        const DeckStatistics stats = DeckStatistics::of(deck, clock_.nowMilliseconds(), {spaced, 2});
        std::array<qint64, DeckStatistics::days> dueOnDay{dueToday, 1, 0, 0, 0, 0, 1, 1};
        dueOnDay[29] = 1;
        QCOMPARE(stats.dueOnDay, dueOnDay);
        QCOMPARE(stats.dueToday(), dueToday);
        QCOMPARE(stats.dueNow, dueNow);
        QCOMPARE(stats.reviewsToday, 1);
        QCOMPARE(stats.answersToSeenCards, 3);
        QCOMPARE(stats.retention().value(), 2.0 / 3.0);
        QVERIFY(!DeckStatistics::of(Deck(), clock_.nowMilliseconds(), {spaced, 2}).retention());
    }

    // Answers to cards in review in the last 30 local days, apart by the time since the
    // answer before, and the answers of each day of the last year.
    void trueRetentionAndAnswersPerDay()
    {
        // Now is 01:30 of 11 March in Kolkata; 30 days back begin at the local midnight of
        // 10 February, a year back at that of 12 March 2025.
        const auto at = [](const char *utc) {
            return QDateTime::fromString(QLatin1String(utc), Qt::ISODateWithMs).toMSecsSinceEpoch();
        };
        clock_.setSeconds(at("2026-03-10T20:00:00Z") / 1000);
        using G = Fsrs::Grade;
        using S = Fsrs::CardState;
        const auto card = [](std::vector<ReviewEntry> log) { return learnedCard("c", 0, std::move(log)); };
        Deck deck;
        deck.list->assign({
            card({{at("2026-01-01T00:00:00Z"), G::Good, S::New},
                  {at("2026-02-20T00:00:00Z"), G::Good, S::Review},        // mature, recalled
                  {at("2026-03-01T00:00:00Z"), G::Again, S::Review},       // young, forgotten
                  {at("2026-03-01T00:10:00Z"), G::Good, S::Relearning},
                  {at("2026-03-10T19:00:00Z"), G::Good, S::Review}}),      // young, recalled, today
            card({{at("2025-03-11T18:29:59Z"), G::Good, S::New},            // a year and a day ago
                  {at("2025-03-11T18:30:00Z"), G::Good, S::Learning},       // the heatmap's first day
                  {at("2026-02-05T00:00:00Z"), G::Again, S::Review},       // before the 30 days
                  {at("2026-03-09T00:00:00Z"), G::Again, S::Review},       // mature, forgotten
                  {at("2026-03-11T18:30:00Z"), G::Good, S::Review}}),      // tomorrow: the clock was set back
            card({{at("2026-01-15T00:00:00Z"), G::Good, S::New}, {at("2026-02-25T00:00:00Z"), G::Hard, S::Review}}),
            card({{at("2026-01-19T18:30:00Z"), G::Good, S::New},
                  {at("2026-02-09T18:30:00Z"), G::Good, S::Review}}),      // 21 days to the ms, the first of the 30 days
            card({{at("2026-01-20T00:00:00Z"), G::Good, S::New},
                  {at("2026-02-09T18:29:59Z"), G::Again, S::Review}}),     // the day before the 30
            card({{at("2026-02-15T00:00:00Z"), G::Good, S::New},
                  {at("2026-03-07T23:59:59.999Z"), G::Good, S::Review}}),  // a millisecond short of 21 days
            newCard("never answered"),
        });
        const DeckStatistics stats = DeckStatistics::of(deck, clock_.nowMilliseconds(), {true, 20});
        QCOMPARE(stats.young.answers, 3);
        QCOMPARE(stats.young.recalled, 2);
        QCOMPARE(stats.mature.answers, 4);
        QCOMPARE(stats.mature.share().value(), 0.75);

        std::array<qint64, DeckStatistics::heatmapDays> perDay{};
        const auto dayOf = [&](const char *utc) { return size_t(DeckStatistics::heatmapDays - 1 - QDateTime::fromMSecsSinceEpoch(at(utc)).date().daysTo(QDate(2026, 3, 11))); };
        for (const char *utc : {"2026-01-01T00:00:00Z", "2026-02-20T00:00:00Z", "2026-03-01T00:00:00Z", "2026-03-01T00:10:00Z",
                                "2026-03-10T19:00:00Z", "2025-03-11T18:30:00Z", "2026-02-05T00:00:00Z", "2026-03-09T00:00:00Z",
                                "2026-01-15T00:00:00Z", "2026-02-25T00:00:00Z", "2026-01-19T18:30:00Z", "2026-02-09T18:30:00Z",
                                "2026-01-20T00:00:00Z", "2026-02-09T18:29:59Z", "2026-02-15T00:00:00Z", "2026-03-07T23:59:59.999Z"})
            ++perDay[dayOf(utc)];
        QCOMPARE(stats.answersOnDay, perDay);
        QCOMPARE(stats.answersOnDay.front(), 1);
        QCOMPARE(stats.answersOnDay.back(), 1);
        QCOMPARE(stats.answersOnDay[DeckStatistics::heatmapDays - 11], 2);  // 1 March

        const DeckStatistics none = DeckStatistics::of(Deck(), clock_.nowMilliseconds(), {true, 20});
        QVERIFY(!none.young.share() && !none.mature.share());
    }

    // New parameters move the cards in review to their last review plus the new interval;
    // the rest, the memory and the log stay, and the rows and progress file follow.
    void newParametersMoveCardsInReview()
    {
        state_->globals.rememberProgress = true;
        trees().keepProgress(true);
        schedule(20);
        const qint64 now = clock_.nowMilliseconds();
        constexpr qint64 day = 86'400'000;
        // Stability 10 is the days until the chance of recall is 90%.
        const CardPtr review = learnedCard("review", now + day, {{now - 9 * day, Fsrs::Grade::Good, Fsrs::CardState::Review}});
        const CardPtr learning = learnedCard("learning", now + 600'000);
        auto *steps = new CardProgress(*learning->progress);
        steps->memory.state = Fsrs::CardState::Learning;
        learning->progress = CardProgressPtr(steps);
        Deck added(QStringLiteral("D"));
        added.list->assign({review, learning, newCard("new")});
        trees().addDeck(added);
        QCOMPARE(toView(0), 1);  // the new card
        const CardProgressPtr before = review->progress;
        const CardProgressPtr learningBefore = learning->progress;
        const qint64 learningDue = learning->nextStudyTime;

        const auto moved = [&](double retention, int longest) {
            Fsrs::Parameters parameters = trees().fsrsParameters();
            parameters.desiredRetention = retention;
            parameters.maximumInterval = longest;
            trees().setFsrsParameters(parameters);
            return review->progress->memory.due - before->memory.lastReview;
        };
        QCOMPARE(moved(0.9, 3), 3 * day);
        QCOMPARE(review->nextStudyTime, SpacedReview::nextStudyTimeFor(before->memory.lastReview + 3 * day));
        QCOMPARE(toView(0), 2);  // overdue now
        const qint64 sooner = moved(0.97, 36500);
        QVERIFY2(sooner > 0 && sooner < 10 * day && sooner % day == 0, qPrintable(QString::number(sooner)));
        QCOMPARE(review->progress->memory.intervalDays, int(sooner / day));
        QCOMPARE(moved(0.9, 36500), 10 * day);
        QCOMPARE(review->nextStudyTime, SpacedReview::nextStudyTimeFor(now + day));
        QCOMPARE(toView(0), 1);

        Fsrs::Memory kept = review->progress->memory;
        kept.due = before->memory.due;
        kept.intervalDays = before->memory.intervalDays;
        QCOMPARE(kept, before->memory);
        QCOMPARE(review->progress->log, before->log);
        QCOMPARE(learning->nextStudyTime, learningDue);
        QCOMPARE(learning->progress, learningBefore);
        QCOMPARE(trees().tree->list->at(0).deck()->list->size(), size_t(3));

        moved(0.9, 5);
        state_->store.writer().waitForIdle();
        const auto written = ProgressFile::readFile(dir_->path() + QStringLiteral("/saves/deck_D_data/progress.json"));
        QVERIFY(written.ok());
        const auto entry = std::find_if(written.value().begin(), written.value().end(),
                                        [&](const ProgressFile::Entry &e) { return e.id == review->uniqueId; });
        QVERIFY(entry != written.value().end());
        QCOMPARE(entry->due, review->nextStudyTime);
        QCOMPARE(entry->progress->memory.intervalDays, 5);
    }

    // Without spaced scheduling due times follow the fixed rule, and new parameters leave them.
    void newParametersLeaveTheFixedRule()
    {
        const CardPtr review = learnedCard("review", clock_.nowMilliseconds() + 86'400'000);
        const qint64 due = review->nextStudyTime;
        addDeck(QStringLiteral("D"), {review});
        Fsrs::Parameters parameters;
        parameters.maximumInterval = 2;
        trees().setFsrsParameters(parameters);
        QCOMPARE(review->nextStudyTime, due);
        QCOMPARE(trees().fsrsParameters().maximumInterval, 2);
    }
};

QUENNEL_TEST_MAIN(TestSpacedStudy)
#include "test_spaced_study.moc"
