/*
 * Plays study sessions through startStudySession(), updateCard(), gradeCard() and
 * endStudySession(), which share the session data and settings held by an AppState. Grades gather
 * while the session runs, and the cards' due times change when it is ended, counted from the clock
 * at that moment. A hand-set clock makes those times exact.
 */
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "support/quennel_test.h"

class TestReview : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared before state_ and so destroyed after it, since the state keeps using this clock. It
    // is not reset between tests, and one of them moves it on, so the others ask for nowSeconds()
    // and do not assume the starting value.
    ManualClock clock_{1'700'000'000};
    std::unique_ptr<AppState> state_;

    SessionData &sesD() { return state_->sesD; }
    GlobalSettings &globals() { return state_->globals; }

    DeckPtr deckOf(std::initializer_list<const char *> fronts)
    {
        auto deck = std::make_shared<Deck>(QStringLiteral("study"));
        for (const char *front : fronts)
            deck->list->push_back(std::make_shared<QNCard>(QByteArray(front), "back of " + QByteArray(front)));
        return deck;
    }

    // A failed QCOMPARE returns from this helper alone; the calling test carries on, though it is
    // marked as failed.
    void expectState(bool showTree, bool studying, bool front)
    {
        QCOMPARE(sesD().showTree, showTree);
        QCOMPARE(sesD().studying, studying);
        QCOMPARE(sesD().front, front);
    }

    void flip()
    {
        sesD().front = !sesD().front;
        updateCard(sesD(), globals(), false);
    }

    qint64 dueOf(const DeckPtr &deck, int i) { return deck->list->at(size_t(i)).card()->nextStudyTime; }

private Q_SLOTS:
    // Qt Test runs this before each test function and data row, so no session or setting carries
    // over.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
    }

    void intervals_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("position");
        QTest::addColumn<qint64>("seconds");
        const struct {
            int buttons, position;
            // The interval falls in even steps from 4431 seconds at the first button to 0 at the
            // last. With four buttons, position 1 keeps two thirds, 2954; with three it keeps
            // half, 2215 after the fraction is cut off.
            qint64 seconds;
        } table[] = {{4, 0, 4431}, {4, 1, 2954}, {4, 2, 1477}, {4, 3, 0}, {3, 0, 4431},
                     {3, 1, 2215}, {3, 2, 0},    {2, 0, 4431}, {2, 1, 0}};
        for (const auto &row : table)
            QTest::addRow("%d buttons, button %d", row.buttons, row.position) << row.buttons << row.position << row.seconds;
    }

    void intervals()
    {
        QFETCH(int, buttons);
        QFETCH(int, position);
        QFETCH(qint64, seconds);
        // The second pair holds the position and the highest position, hence buttons - 1. The
        // result is in days, so 86400 turns it into seconds.
        QCOMPARE(qint64(calculateNextInterval({2, 2}, {position, buttons - 1}) * 86400), seconds);
    }

    void wholeSessionSetsDueTimes()
    {
        const DeckPtr deck = deckOf({"one", "two", "three"});
        startStudySession(sesD(), *deck);
        expectState(false, true, true);
        QCOMPARE(sesD().shownText, QStringLiteral("one"));

        flip();
        expectState(false, true, false);
        QCOMPARE(sesD().shownText, QStringLiteral("back of one"));
        QCOMPARE(sesD().frontOnBackText, QString());
        gradeCard(sesD(), globals(), 0);  // Missed
        QCOMPARE(sesD().shownText, QStringLiteral("two"));
        flip();
        gradeCard(sesD(), globals(), 1);  // Hard
        flip();
        gradeCard(sesD(), globals(), 3);  // Easy
        // The last grade stops the studying, but the tree stays away and the index stays on the
        // last card until the session is ended.
        expectState(false, false, true);  // finished
        QCOMPARE(sesD().cardIndex, 2);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(dueOf(deck, i), 0);  // nothing changes while the session runs

        // Moved on by 100 seconds to show that due times count from the end of the session and not
        // from its start or the grades.
        clock_.setSeconds(1'700'000'100);
        endStudySession(sesD());
        expectState(true, false, true);
        QCOMPARE(sesD().cardIndex, 0);
        QVERIFY(sesD().grades.isEmpty());
        QCOMPARE(dueOf(deck, 0), 1'700'000'100 + 4431);
        QCOMPARE(dueOf(deck, 1), 1'700'000'100 + 2954);
        QCOMPARE(dueOf(deck, 2), 1'700'000'100);
        // Its interval is 0, so it is due this very second and can be viewed from the next one.
        QVERIFY(!deck->list->at(2).card()->canView(clock_.nowSeconds()));
        QVERIFY(deck->list->at(2).card()->canView(clock_.nowSeconds() + 1));
    }

    void oneCardSessionEndsAtItsGrade()
    {
        // The deck pointer is gone after this statement, so the session has to keep hold of the
        // cards itself.
        startStudySession(sesD(), *deckOf({"only"}));
        flip();
        gradeCard(sesD(), globals(), 1);
        expectState(false, false, true);
        QCOMPARE(sesD().cardIndex, 0);
        QCOMPARE(sesD().shownText, QStringLiteral("only"));
    }

    void emptyDeckStartsNothing()
    {
        startStudySession(sesD(), *deckOf({}));
        expectState(true, false, true);
    }

    // The grade is stored along with the number of buttons at that time. Position 1 of three gives
    // 2215 seconds; worked out again with the four buttons set afterwards, it would give 2954.
    void gradeKeepsItsButtonCount()
    {
        const DeckPtr deck = deckOf({"c"});
        globals().setSliderPos(1.0);
        startStudySession(sesD(), *deck);
        flip();
        gradeCard(sesD(), globals(), 1);  // Hard of three
        globals().setSliderPos(2.0);
        endStudySession(sesD());
        QCOMPARE(dueOf(deck, 0), clock_.nowSeconds() + 2215);
    }

    void secondSessionUsesOnlyItsOwnGrades()
    {
        const DeckPtr first = deckOf({"a"});
        const DeckPtr second = deckOf({"b", "c"});
        startStudySession(sesD(), *first);
        gradeCard(sesD(), globals(), 0);
        endStudySession(sesD());
        startStudySession(sesD(), *second);
        QCOMPARE(sesD().shownText, QStringLiteral("b"));
        gradeCard(sesD(), globals(), 3);
        gradeCard(sesD(), globals(), 2);
        endStudySession(sesD());
        // Ending the second session must leave the first deck's card alone, and the first grade
        // must not shift those of the second.
        QCOMPARE(dueOf(first, 0), clock_.nowSeconds() + 4431);
        QCOMPARE(dueOf(second, 0), clock_.nowSeconds());
        QCOMPARE(dueOf(second, 1), clock_.nowSeconds() + 1477);
    }

    // The setting is looked at when a card is drawn, so the back on display does not change. Two
    // flips, to the front and back again, bring the text up, and the next card starts on its front
    // without it.
    void frontOnBackAppliesFromTheNextFlip()
    {
        startStudySession(sesD(), *deckOf({"a", "b"}));
        flip();
        globals().frontOnBack = true;
        QCOMPARE(sesD().frontOnBackText, QString());
        flip();
        flip();
        QCOMPARE(sesD().frontOnBackText, QStringLiteral("a"));
        gradeCard(sesD(), globals(), 0);
        QCOMPARE(sesD().frontOnBackText, QString());
        QCOMPARE(sesD().shownText, QStringLiteral("b"));
    }
};

QUENNEL_TEST_MAIN(TestReview)
#include "test_review.moc"
