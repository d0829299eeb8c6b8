/*
 * Plays whole studies in the real window by clicks and keys, and checks what is on screen, what
 * the cards hold and what reaches the files. init() makes a temporary directory, a clock set by
 * hand and an AppState; the tests add their decks to that state and then call showWindow().
 * Helpers find widgets by object name and rows by item id. Grades are gathered in the session and
 * reach the cards when the study is left, so several tests compare the cards before and after that
 * moment. Anything read from disk is read once the store's writer is idle.
 */
#include "core/scheduling/fsrs_optimizer.h"
#include "core/scheduling/spaced_review.h"
#include "core/settings/settings_data.h"
#include "gui/card_panel.h"
#include "gui/deck_list_model.h"
#include "gui/deck_list_view.h"
#include "gui/deck_row_delegate.h"
#include "gui/my_app.h"
#include "gui/session/app_state.h"
#include "gui/tex_viewer.h"
#include "support/fsrs_simulation.h"
#include "support/quennel_gui_test.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QThreadPool>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <optional>

class TestStudyScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    ContentServices content_;
    std::unique_ptr<SharingServices> sharing_;
    std::unique_ptr<MyApp> window_;

    SessionData &sesD() { return state_->sesD; }

    // A top-level deck whose cards have these fronts; the cards returned are the tree's own.
    QList<CardPtr> addDeck(const QString &name, const QStringList &fronts)
    {
        Deck deck(name);
        QList<CardPtr> cards;
        for (const QString &front : fronts) {
            cards.append(std::make_shared<QNCard>(front.toUtf8(), ("back of " + front).toUtf8()));
            // The same pointer goes into the deck and into the returned list, so a test can read a
            // grade's effect straight from its own list.
            deck.list->push_back(cards.last());
        }
        sesD().treeManager.addDeck(deck);
        return cards;
    }

    // A top-level deck with a card for each log, answered as the log says.
    void addAnsweredDeck(const QString &name, const std::vector<std::vector<ReviewEntry>> &logs)
    {
        Deck deck(name);
        for (const std::vector<ReviewEntry> &log : logs) {
            auto card = std::make_shared<QNCard>(QByteArray("front"), QByteArray("back"));
            auto *progress = new CardProgress;
            // The log is all that is filled in; the scheduling memory stays at its defaults. That
            // is enough for these tests, which fit weights to the answers.
            progress->log = log;
            card->progress = CardProgressPtr(progress);
            deck.list->push_back(card);
        }
        sesD().treeManager.addDeck(deck);
    }

    void openStatistics(const QString &deck)
    {
        const ItemId id = deckId(deck);
        // A click selects the deck and the action then works on the selection, so the wait for
        // selectedId has to come before the trigger.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, labelOf(id));
        QTRY_COMPARE(sesD().selectedId, id);
        child<QAction>("statisticsAction")->trigger();
        QTRY_VERIFY(sesD().openPanel);
    }

    std::optional<std::array<double, 21>> savedWeights()
    {
        // Settings are written in the background, so the file is read after the writer has
        // finished. The result is empty in two cases: the file has no content, or it has settings
        // but no weights of its own. The tests use that to tell "never fitted" from "defaults
        // written out".
        state_->store.writer().waitForIdle();
        const QByteArray saved = readFile(dir_->path() + QStringLiteral("/settings.json"));
        return saved.isEmpty() ? std::nullopt : SettingsData::fromJson(saved).value().fsrsWeights;
    }

    ItemId deckId(const QString &name)
    {
        // Looks at top-level decks only and takes the first of that name; a deck inside another is
        // not found. A missing name ends the whole run, since no sensible id could be returned.
        for (const Item &item : *sesD().treeManager.tree->list) {
            if (item.isDeck() && item.deck()->name == name)
                return item.uniqueId();
        }
        qFatal("no deck %s", qPrintable(name));
    }

    void showWindow()
    {
        sharing_ = localSharing(state_->store);
        // May be called again in one test: the new window then replaces the old one over the same
        // state.
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        window_->resize(1600, 1100);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        // Keys go to the active window, so the helper does not return before this one is active.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    template<class T>
    T *find(const char *name)
    {
        // Null when there is no such widget. child() below ends the run instead, so find() is the
        // one to use for a widget that may not have been made yet.
        return window_->findChild<T *>(QLatin1String(name));
    }
    template<class T>
    T *child(const char *name)
    {
        T *found = find<T>(name);
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    // False for a widget inside a hidden parent too, but a name that does not exist ends the run
    // through child().
    bool shows(const char *name) { return child<QWidget>(name)->isVisible(); }

    DeckListView *list() { return child<DeckListView>("deckList"); }
    // The static cast has no check at run time: it relies on the list showing a DeckListModel
    // directly, with no proxy model between them.
    const DeckListModel &rows() { return *static_cast<const DeckListModel *>(list()->model()); }

    int rowOf(const ItemId &id)
    {
        for (int i = 0; i < rows().rowCount(); ++i) {
            if (rows().row(i).itemId == id)
                return i;
        }
        qFatal("no row for the item");
    }

    QPoint labelOf(const ItemId &id)
    {
        const int row = rowOf(id);
        const QRect rect = list()->visualRect(rows().index(row));
        auto *delegate = static_cast<DeckRowDelegate *>(list()->itemDelegate());
        // Steps along the middle of the row, one pixel at a time, and asks the delegate what lies
        // there, so the helper follows whatever the row draws before its label. The point returned
        // is the very one that was tested, x + 3, in viewport coordinates.
        for (int x = rect.left(); x < rect.right(); ++x) {
            const QPoint point(x + 3, rect.center().y());
            if (delegate->partAt(rect, row, list()->font(), point) == DeckRowDelegate::Part::Label)
                return point;
        }
        qFatal("row %d has no label", row);
    }

    void doubleTap(const ItemId &id)
    {
        // Looked up once, before the first click, so that all the events of the gesture land on
        // one point even if the list changes in between.
        const QPoint label = labelOf(id);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, label);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, label);
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, label);
    }

    void makeActive()
    {
        // The first card page on show makes the window's native window anew, and no
        // window manager runs here to give that one the focus.
        if (!window_->isActiveWindow()) {
            window_->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        }
    }

    void press(Qt::Key key)
    {
        makeActive();
        // Through the window, as typed keys come: to the focus widget, shortcuts first.
        QTest::keyClick(window_->windowHandle(), key);
    }

    // The labels of the grade buttons on show, from the left.
    QStringList gradeButtons()
    {
        QStringList labels;
        // Counts up from gradeButton0 and stops at the first number with no visible button: with
        // two grades on show it ends at k = 2, and on a front it ends at once with an empty list.
        // Several buttons may bear the same name, hence the search for a visible one.
        for (int k = 0;; ++k) {
            const QString name = QStringLiteral("gradeButton%1").arg(k);
            QPushButton *shown = nullptr;
            for (QPushButton *button : window_->findChildren<QPushButton *>(name)) {
                if (button->isVisible())
                    shown = button;
            }
            if (!shown)
                return labels;
            labels.append(shown->text());
        }
    }

    const QStringList fourGrades{"Missed", "Hard", "Ok", "Easy"};

    static QVariant pageValue(QWebEngineView *view, const QString &script)
    {
        // The script is answered later, through a callback. The holder is shared with that
        // callback, so an answer that comes after the ten seconds still has somewhere to go. On a
        // timeout the caller gets an invalid QVariant, which reads as false, 0 or an empty list.
        auto answer = std::make_shared<std::optional<QVariant>>();
        view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) { *answer = v; });
        return QTest::qWaitFor([answer] { return answer->has_value(); }, 10000) ? **answer : QVariant();
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        // A fixed time keeps due times and day boundaries free of the hour at which the tests run.
        // A test that needs time to pass sets the clock on.
        clock_.setSeconds(1'700'000'000);
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
    }

    void cleanup()
    {
        // The state must exist here, so a test that drops it has to make a new one. Pending writes
        // end before the window and the state go, and before init() replaces the directory.
        state_->store.writer().waitForIdle();
        window_.reset();
        state_.reset();
    }

    void wholeSessionByKeys()
    {
        const QList<CardPtr> cards = addDeck(QStringLiteral("Verbs"), {"ser", "estar", "ir"});
        addDeck(QStringLiteral("Other"), {"uno"});
        showWindow();
        const ItemId verbs = deckId(QStringLiteral("Verbs"));
        const ItemId other = deckId(QStringLiteral("Other"));
        // Another deck is selected first, to show that studying "Verbs" changes viewedId and
        // leaves the selection alone until the end.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, labelOf(other));
        QTRY_COMPARE(sesD().selectedId, other);
        QCOMPARE(rows().row(rowOf(verbs)).toView, 3);

        auto *listArea = child<QScrollArea>("deckListArea");
        // Remembered so that "Go back" can be seen to return the list to the same scroll position.
        const QPoint scrolled(listArea->horizontalScrollBar()->value(), listArea->verticalScrollBar()->value());
        doubleTap(verbs);
        QVERIFY(shows("studyPanel"));
        QVERIFY(!shows("deckListArea"));
        QCOMPARE(sesD().viewedId, verbs);
        const QImage frame = child<QWidget>("studyPanel")->grab().toImage();
        const QColor fill(0xA4, 0xD3, 0x96);
        const int inset = child<CardPanel>("studyPanel")->inset();
        // Two pixels, 8 to either side of the inset at half height, show that the panel's fill
        // starts there and does not cover the margin.
        QCOMPARE(frame.pixelColor(inset + 8, frame.height() / 2), fill);
        QVERIFY(frame.pixelColor(inset - 8, frame.height() / 2) != fill);

        const Qt::Key keys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_4};  // Missed, Hard, Easy
        // The place of each pressed button among the four, counted from 0. Key 4 is place 3, so
        // the grades are 0/3, 1/3 and 3/3.
        const int positions[] = {0, 1, 3};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(sesD().shownText, QString::fromUtf8(cards[i]->front));
            QVERIFY(shows("flipButton"));
            QCOMPARE(gradeButtons(), QStringList());
            press(Qt::Key_Space);
            QCOMPARE(sesD().shownText, QString::fromUtf8(cards[i]->back));
            QVERIFY(!shows("flipButton"));
            QCOMPARE(gradeButtons(), fourGrades);
            press(keys[i]);
        }
        QVERIFY(!shows("studyPanel"));
        QVERIFY(!shows("deckListArea"));
        QVERIFY(shows("finishedPanel"));
        QCOMPARE(child<QLabel>("finishedText")->text(), QStringLiteral("Finished deck"));
        QCOMPARE(child<QLabel>("finishedSummary")->text(), QStringLiteral("3 cards answered"));
        QCOMPARE(cards[0]->nextStudyTime, 0);  // nothing is written before "Go back"

        const qint64 now = 1'800'000'000;
        // Set on between the last answer and "Go back". The times checked below count from this
        // later second, so they can only have been worked out on leaving.
        clock_.setSeconds(now);
        QTest::mouseClick(child<QAbstractButton>("goBackButton"), Qt::LeftButton);
        QVERIFY(shows("deckListArea"));
        QCOMPARE(QPoint(listArea->horizontalScrollBar()->value(), listArea->verticalScrollBar()->value()), scrolled);
        QVERIFY(!shows("finishedPanel"));
        QCOMPARE(sesD().selectedId, other);
        QCOMPARE(sesD().cardIndex, 0);
        for (int i = 0; i < 3; ++i) {
            // The factor -ln(0.95) is about 0.0513 days, or 4431.7 seconds. Place 0 gets all of
            // it, 4431 seconds after the cut to whole seconds; place 1 gets two thirds, 2954
            // seconds; place 3 gets 0 and is due at "now" itself.
            const double days = (1.0 - positions[i] / 3.0) * -std::log(0.95);
            QCOMPARE(cards[i]->nextStudyTime, now + qint64(days * 86400));
        }
        QCOMPARE(rows().row(rowOf(verbs)).toView, 0);  // the "Easy" card is due only after this second
    }

    // Turned on in the settings menu: the day's new cards only, a missed card again
    // before the end, and the statistics of what was done.
    void spacedStudyWithItsStatistics()
    {
        const QList<CardPtr> cards = addDeck(QStringLiteral("Verbs"), {"ser", "estar", "ir"});
        showWindow();
        const ItemId verbs = deckId(QStringLiteral("Verbs"));
        auto *menu = child<QMenu>("settingsMenu");
        menu->popup(window_->mapToGlobal(QPoint(100, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        auto *newCards = child<QSpinBox>("newCardsPerDaySpin");
        // The limit on new cards means something under spaced scheduling alone, so the field opens
        // with the switch.
        QVERIFY(!newCards->isEnabled());
        QTest::mouseClick(child<QAbstractButton>("spacedSchedulingSwitch"), Qt::LeftButton);
        QVERIFY(newCards->isEnabled());
        newCards->setValue(2);
        menu->close();
        // Three new cards and a limit of two: the row counts two at once, with no restart.
        QCOMPARE(rows().row(rowOf(verbs)).toView, 2);

        doubleTap(verbs);
        // The total grows from 2 to 3 after the first answer, because the missed "ser" is put back
        // at the end of the queue. It returns as the third card and "ir" does not appear at all.
        const struct {
            const char *front;
            Qt::Key key;
            const char *position;
        } answers[] = {{"ser", Qt::Key_1, "1 of 2"}, {"estar", Qt::Key_3, "2 of 3"}, {"ser", Qt::Key_4, "3 of 3"}};  // Missed, Ok, Easy
        for (const auto &answer : answers) {
            QCOMPARE(sesD().shownText, QString::fromLatin1(answer.front));
            QCOMPARE(child<QLabel>("studyPosition")->text(), QString::fromLatin1(answer.position));
            press(Qt::Key_Space);
            if (answer.key == Qt::Key_1) {  // a new card: the learning steps, or days when easy
                const auto wait = [this](const char *name) { return child<QLabel>(name)->text(); };
                QCOMPARE(wait("gradeWait0"), QStringLiteral("1 min"));
                QCOMPARE(wait("gradeWait2"), QStringLiteral("10 min"));
                QVERIFY2(wait("gradeWait3").endsWith(QStringLiteral(" d")), qPrintable(wait("gradeWait3")));
            }
            press(answer.key);
        }
        QVERIFY(shows("finishedPanel"));
        QCOMPARE(child<QLabel>("finishedSummary")->text(),
                 QStringLiteral("3 cards answered\n1 new card waits for another day: today's limit is reached"));
        QTest::mouseClick(child<QAbstractButton>("goBackButton"), Qt::LeftButton);
        QCOMPARE(rows().row(rowOf(verbs)).toView, 0);  // "estar" waits ten minutes, "ir" for tomorrow
        // Held back by the limit, "ir" was never shown, so it must not have been given any
        // progress.
        QVERIFY(!cards[2]->progress);

        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, labelOf(verbs));
        QTRY_COMPARE(sesD().selectedId, verbs);
        child<QAction>("statisticsAction")->trigger();
        QTRY_VERIFY(sesD().openPanel);
        const auto text = [this](const char *name) { return child<QLabel>(name)->text(); };
        QCOMPARE(text("dueNowText"), QStringLiteral("Due now: %1").arg(rows().row(rowOf(verbs)).toView));
        // "ser" was answered Easy the second time and now waits days, and "ir" waits for another
        // day, which leaves "estar" alone.
        QCOMPARE(text("dueTodayText"), QStringLiteral("Due today: 1"));  // "estar" later today
        QCOMPARE(text("reviewsTodayText"), QStringLiteral("Reviews today: 3"));
        // Three answers were given but one is counted, which fits the one answer to a card already
        // seen: the second "ser". The other two were first answers to new cards.
        QCOMPARE(text("retentionText"), QStringLiteral("Retention: 100.0% of 1 answer"));
        QCOMPARE(text("trueRetentionText"), QStringLiteral("True retention (30 days): young —, mature —"));  // none was in review
        auto *forecast = child<QWidget>("dueForecast");
        QVERIFY(forecast->accessibleDescription().startsWith(QStringLiteral("Today: 1, ")));
        // One colon for each day, so the text covers 30 days. A colon anywhere else in the
        // description would upset this count.
        QCOMPARE(forecast->accessibleDescription().count(QLatin1Char(':')), 30);
        auto *heatmap = child<QWidget>("answersHeatmap");
        // Taken from the test's clock and not from the system's, as the answers were dated by it.
        // The date is a local one, like the day the picture shows.
        const QDate today = QDateTime::fromMSecsSinceEpoch(clock_.nowMilliseconds()).date();
        QCOMPARE(heatmap->accessibleDescription(),
                 QStringLiteral("3 answers on 1 day, the most on %1: 3").arg(QLocale().toString(today, QLocale::ShortFormat)));
        // Both drawn whole in the panel, the year's cells at full size, and today's in the accent.
        for (QWidget *picture : {forecast, heatmap}) {
            QVERIFY(picture->isVisible());
            QVERIFY2(picture->width() >= picture->sizeHint().width(), qPrintable(picture->objectName()));
            QVERIFY(picture->visibleRegion().boundingRect() == picture->rect());
        }
        const QImage drawn = heatmap->grab().toImage();
        // Counts the pixels that match the accent exactly. Asking for more than 20 wants a filled
        // cell and not a stray dot.
        const auto accentPixels = [&drawn] {
            int found = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    found += drawn.pixelColor(x, y) == QColor(0x3F, 0x68, 0x36);
            return found;
        };
        QVERIFY(accentPixels() > 20);
        press(Qt::Key_Escape);
        QTRY_VERIFY(!sesD().openPanel);
    }

    // Optimize fits the weights to the answers of every deck, not only the one on show,
    // and puts them to use at once beside the retention already set; Reset brings back the defaults.
    void optimizeFitsTheWeightsAndResetPutsTheDefaultsBack()
    {
        // The answers are simulated with two weights moved away from the defaults. A fit therefore
        // has something to find, and its log loss can be expected to fall below that of the
        // defaults.
        auto truth = Fsrs::defaultWeights;
        truth[0] = 0.6;
        truth[8] = 1.3;
        const auto logs = simulateLogs(truth, 5, 3000);
        // Half of the logs go to each deck while the statistics are opened for "First". The log
        // loss on the label is later compared with one worked out from all the logs, so a fit to
        // the shown deck alone would not match.
        const auto middle = logs.begin() + std::ptrdiff_t(logs.size() / 2);
        addAnsweredDeck(QStringLiteral("First"), {logs.begin(), middle});
        addAnsweredDeck(QStringLiteral("Second"), {middle, logs.end()});
        Fsrs::Parameters chosen = sesD().treeManager.fsrsParameters();
        // Set before the fit, to show that new weights replace the weights and nothing else in the
        // parameters.
        chosen.desiredRetention = 0.85;
        chosen.maximumInterval = 400;
        sesD().treeManager.setFsrsParameters(chosen);
        showWindow();
        openStatistics(QStringLiteral("First"));

        auto *optimize = child<QAbstractButton>("optimizeButton");
        QTest::mouseClick(optimize, Qt::LeftButton);
        QVERIFY(shows("optimizeProgress"));
        QVERIFY(shows("cancelOptimizeButton"));
        QTest::mouseClick(optimize, Qt::LeftButton);  // nothing more while the fit runs
        // The result text appears when the fit ends, so waiting for it is waiting for the fit. The
        // progress bar and Cancel must be gone by then.
        QTRY_VERIFY_WITH_TIMEOUT(shows("logLossText"), 60000);
        QVERIFY(!shows("optimizeProgress"));
        QVERIFY(!shows("cancelOptimizeButton"));
        for (const char *name : {"logLossText", "closeButton"}) {  // the panel holds the row whole
            auto *shown = child<QWidget>(name);
            QVERIFY2(shown->visibleRegion().boundingRect() == shown->rect(), name);
        }

        const Fsrs::Parameters used = sesD().treeManager.fsrsParameters();
        QCOMPARE(used.desiredRetention, 0.85);
        QCOMPARE(used.maximumInterval, 400);
        QVERIFY(used.w != Fsrs::defaultWeights);
        // The weights in use and those in the file must be the same, so a restart goes on with the
        // fit.
        QCOMPARE(savedWeights(), std::optional(used.w));
        std::vector<Fsrs::History> histories;
        for (const auto &log : logs)
            histories.push_back(Fsrs::historyOf(log));
        // Worked out again here from the logs, apart from the panel, and then compared with the
        // label at three decimals. Both sides have to use the same histories for the digits to
        // agree.
        const double before = Fsrs::evaluate(histories, Fsrs::defaultWeights).logLoss;
        const double after = Fsrs::evaluate(histories, used.w).logLoss;
        QVERIFY2(after < before, qPrintable(QStringLiteral("%1 %2").arg(before).arg(after)));
        QCOMPARE(child<QLabel>("logLossText")->text(),
                 QStringLiteral("Log loss %1 → %2").arg(QString::number(before, 'f', 3), QString::number(after, 'f', 3)));

        QTest::mouseClick(child<QAbstractButton>("resetParametersButton"), Qt::LeftButton);
        QCOMPARE(sesD().treeManager.fsrsParameters().w, Fsrs::defaultWeights);
        QCOMPARE(sesD().treeManager.fsrsParameters().desiredRetention, 0.85);
        // Reset writes the defaults into the file. It does not take the entry out, so
        // savedWeights() is not empty as it would be had nothing been fitted.
        QCOMPARE(savedWeights(), std::optional(Fsrs::defaultWeights));
    }

    void optimizeWithTooFewAnswersKeepsTheDefaults()
    {
        addAnsweredDeck(QStringLiteral("Few"), simulateLogs(Fsrs::defaultWeights, 1, 6));
        showWindow();
        openStatistics(QStringLiteral("Few"));
        QTest::mouseClick(child<QAbstractButton>("optimizeButton"), Qt::LeftButton);
        QTRY_VERIFY(shows("logLossText"));
        QCOMPARE(child<QLabel>("logLossText")->text(), QStringLiteral("Not enough answers to fit yet: the defaults stay."));
        QCOMPARE(sesD().treeManager.fsrsParameters().w, Fsrs::defaultWeights);
        // Nothing was fitted, so no weights may have been written: an empty result here, unlike
        // after a reset.
        QCOMPARE(savedWeights(), std::nullopt);
    }

    // Cancel, or closing the panel or the window while a fit runs, stops it and drops its result.
    void cancelOrClosingDuringAFitKeepsTheWeights()
    {
        addAnsweredDeck(QStringLiteral("Many"), simulateLogs(Fsrs::defaultWeights, 2, 20'000));
        showWindow();
        openStatistics(QStringLiteral("Many"));
        // Three fits are broken off in turn: by the Cancel button, by Escape closing the panel,
        // and by destroying the window. No weights may change or be saved in any of them.
        QTest::mouseClick(child<QAbstractButton>("optimizeButton"), Qt::LeftButton);
        QTest::mouseClick(child<QAbstractButton>("cancelOptimizeButton"), Qt::LeftButton);
        QTRY_VERIFY(shows("logLossText"));
        QCOMPARE(child<QLabel>("logLossText")->text(), QStringLiteral("Cancelled: the weights stay as they were."));
        QVERIFY(child<QAbstractButton>("optimizeButton")->isEnabled());

        QTest::mouseClick(child<QAbstractButton>("optimizeButton"), Qt::LeftButton);
        // The guarded pointer turns null when the widget is destroyed, so the wait below ends with
        // the panel really gone and not merely hidden.
        const QPointer<QWidget> progress = child<QWidget>("optimizeProgress");
        press(Qt::Key_Escape);
        QTRY_VERIFY(!progress);

        openStatistics(QStringLiteral("Many"));
        QTest::mouseClick(child<QAbstractButton>("optimizeButton"), Qt::LeftButton);
        window_.reset();
        // Two steps let a late result show itself: the pool's threads finish, then the events they
        // posted to this thread are delivered. Checking the weights without them could pass before
        // such a result had arrived.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(sesD().treeManager.fsrsParameters().w, Fsrs::defaultWeights);
        QCOMPARE(savedWeights(), std::nullopt);
    }

    // Typed into the settings menu, a retention or longest interval moves the due time of a
    // card in review at once and is kept in the settings file.
    void retentionAndLongestIntervalMoveDueTimes()
    {
        const CardPtr card = addDeck(QStringLiteral("Kept"), {"uno"}).first();
        constexpr qint64 day = 86'400'000;
        // Two days back, so that an interval of one day, as set further down, puts the due time in
        // the past.
        const qint64 lastReview = clock_.nowMilliseconds() - 2 * day;
        auto *progress = new CardProgress;
        // Stability 10: ten days to a 90% chance of recall.
        progress->memory = {Fsrs::CardState::Review, 10, 5, 0, lastReview + 10 * day, lastReview, 10, 3, 0};
        progress->log = {{lastReview, Fsrs::Grade::Good, Fsrs::CardState::Review}};
        card->progress = CardProgressPtr(progress);
        // The due time is kept twice, in the memory in milliseconds and on the card in the form
        // the tree uses. The two have to agree at the start, as they must after each change below.
        card->nextStudyTime = SpacedReview::nextStudyTimeFor(lastReview + 10 * day);
        // The flag in the globals and the tree manager's own setting are both set by hand before
        // the window exists, since no switch is pressed here to do it.
        state_->globals.spacedScheduling = true;
        sesD().treeManager.setScheduling(true, 20);
        showWindow();
        auto *menu = child<QMenu>("settingsMenu");
        menu->popup(window_->mapToGlobal(QPoint(100, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Types as a user would: the field must have the focus, the selected old value is
        // replaced, and Return commits the new one.
        const auto type = [this](const char *spin, const QString &value) {
            auto *box = child<QAbstractSpinBox>(spin);
            QVERIFY(box->isEnabled());
            box->setFocus();
            QTRY_VERIFY(box->hasFocus());
            box->selectAll();
            QTest::keyClicks(box, value);
            QTest::keyClick(box, Qt::Key_Return);
        };
        const auto daysAfterReview = [&] { return (card->progress->memory.due - lastReview) / double(day); };

        // Written in the form of the current locale, because the field reads its decimal sign by
        // that locale: "0.97" in one, "0,97" in another.
        type("desiredRetentionSpin", QLocale().toString(0.97, 'f', 2));
        const double sooner = daysAfterReview();
        // Asking for a better chance of recall means asking sooner, so the ten days must shrink.
        // The interval stays a whole number of days and at least one.
        QVERIFY2(sooner >= 1 && sooner < 10 && sooner == std::floor(sooner), qPrintable(QString::number(sooner)));
        QCOMPARE(card->nextStudyTime, SpacedReview::nextStudyTimeFor(card->progress->memory.due));
        type("maximumIntervalSpin", QStringLiteral("1"));
        // The cap wins over the interval worked out from the retention: one day after the review,
        // which was two days ago.
        QCOMPARE(daysAfterReview(), 1.0);
        QCOMPARE(card->nextStudyTime, SpacedReview::nextStudyTimeFor(lastReview + day));
        QCOMPARE(rows().row(rowOf(deckId(QStringLiteral("Kept")))).toView, 1);  // due since yesterday
        menu->close();

        state_->store.writer().waitForIdle();
        const SettingsData saved = SettingsData::fromJson(readFile(dir_->path() + QStringLiteral("/settings.json"))).value();
        QCOMPARE(saved.desiredRetention, 0.97);
        QCOMPARE(saved.maximumInterval, 1);
        QCOMPARE(sesD().treeManager.fsrsParameters().w, Fsrs::defaultWeights);
    }

    void aLongFrontThenItsBackReadFromTheTop()
    {
        Deck deck(QStringLiteral("Long"));
        // Sixty paragraphs against one word: the front is sure to need scrolling and the back is
        // not, so a scroll position carried over would be seen.
        deck.list->push_back(std::make_shared<QNCard>(QByteArray("<p>line</p>").repeated(60), QByteArray("short")));
        sesD().treeManager.addDeck(deck);
        showWindow();
        doubleTap(deckId(QStringLiteral("Long")));
        auto *face = child<TexViewer>("faceViewer");
        auto *page = face->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        // Taller than the panel: the face scrolls as one piece within the room above the flip button.
        QTRY_VERIFY_WITH_TIMEOUT(page->isVisible() && face->isCurrent() && page->height() > 100, 20000);
        QVERIFY(face->geometry().bottom() < child<QWidget>("flipButton")->geometry().top());
        // Compared inside the page: the document is taller than the view, so the End key has
        // somewhere to go.
        QVERIFY(pageValue(page, QStringLiteral("document.scrollingElement.scrollHeight > innerHeight")).toBool());

        // Reading the front puts the keyboard in the page; the keys still go to the study.
        makeActive();
        // A web view takes its input through the child widget that is its focus proxy, so the
        // click and the End key are sent there and not to the view.
        QTest::mouseClick(page->focusProxy(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY(page->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(page->focusProxy(), Qt::Key_End);
        QTRY_VERIFY(pageValue(page, QStringLiteral("window.scrollY")).toDouble() > 0);
        press(Qt::Key_Space);
        QVERIFY(!sesD().front);
        QTRY_VERIFY(page->height() < 100);
        // The same page shows both faces, so the front's scroll position has to be undone when the
        // back comes.
        QCOMPARE(pageValue(page, QStringLiteral("window.scrollY")).toDouble(), 0.0);
    }

    void doubleTapThatStartsNothing_data()
    {
        QTest::addColumn<bool>("onCard");
        QTest::newRow("card row") << true;
        QTest::newRow("deck with no card beneath") << false;
    }

    void doubleTapThatStartsNothing()
    {
        QFETCH(bool, onCard);
        const QList<CardPtr> cards = addDeck(QStringLiteral("Verbs"), {"ser"});
        addDeck(QStringLiteral("Empty"), {});
        // The deck is not bare: it holds a deck with no cards. Cards have to be looked for all the
        // way down before a study is refused.
        sesD().treeManager.tryAddSubdeck(Deck(QStringLiteral("Inner")), deckId(QStringLiteral("Empty")));
        showWindow();
        const ItemId target = onCard ? cards[0]->uniqueId : deckId(QStringLiteral("Empty"));
        const ItemId viewedBefore = sesD().viewedId;

        // Proves that the gesture reached the list. Without this count, a double tap that missed
        // the row would satisfy all the checks for "nothing started".
        QSignalSpy doubleTaps(list(), &DeckListView::labelDoubleTapped);
        doubleTap(target);
        QCOMPARE(doubleTaps.count(), 1);
        // The two cases differ here: a deck becomes the viewed item even if there is nothing to
        // study, while a card leaves it as it was.
        QCOMPARE(sesD().viewedId, onCard ? viewedBefore : target);
        QVERIFY(!sesD().studying);
        QVERIFY(sesD().showTree);
        QVERIFY(sesD().studyCards.isEmpty());
        QVERIFY(shows("deckListArea"));
        QVERIFY(!shows("studyPanel"));
        QVERIFY(!shows("finishedPanel"));
    }

    void gradeButtonsFollowTheSlider()
    {
        addDeck(QStringLiteral("Verbs"), {"ser", "estar"});
        showWindow();
        doubleTap(deckId(QStringLiteral("Verbs")));
        press(Qt::Key_Space);
        // The second of four buttons is place 1 of 3, so the grade is kept as 1/3.
        press(Qt::Key_2);  // "Hard" of four
        QTest::mouseClick(child<QAbstractButton>("flipButton"), Qt::LeftButton);
        press(Qt::Key_Space);  // nothing turns a back over again
        QVERIFY(!sesD().front);
        QCOMPARE(gradeButtons(), fourGrades);

        child<QSlider>("difficultySlider")->setValue(0);
        QCOMPARE(gradeButtons(), (QStringList{"Missed", "Got it"}));
        // A key beyond the last button must do nothing: the study goes on and the number of grades
        // stays at 1.
        press(Qt::Key_3);  // no third button now
        QVERIFY(sesD().studying);
        QCOMPARE(sesD().grades.size(), 1);
        press(Qt::Key_2);
        // Each grade keeps the scale it was given on: 1/3 from the row of four, 1/1 for the second
        // of two buttons.
        QCOMPARE(sesD().grades, (QList<Fraction>{{1, 3}, {1, 1}}));
        QVERIFY(shows("finishedPanel"));
    }

    // A double click on the flip button whose second click lands on a grade button that
    // took its place: the card is flipped, not graded.
    void doubleClickActsOnce()
    {
        addDeck(QStringLiteral("Verbs"), {"ser", "estar", "ir"});
        showWindow();
        doubleTap(deckId(QStringLiteral("Verbs")));
        const auto areaOf = [this](QWidget *widget) {
            // Moves and resizes wait in the event queue until the layout is asked for. Sending
            // those requests first makes the rectangle the one on screen. It is in window
            // coordinates because the clicks below go to the window.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return QRect(widget->mapTo(window_.get(), QPoint()), widget->size());
        };
        press(Qt::Key_Space);
        QList<QRect> grades;
        // The grade buttons and the flip button are not on show together, so the grades are
        // measured on this back and the flip button on the next front.
        for (QPushButton *button : window_->findChildren<QPushButton *>()) {
            if (button->isVisible() && button->objectName().startsWith(QLatin1String("gradeButton")))
                grades.append(areaOf(button));
        }
        press(Qt::Key_1);
        const QRect flipArea = areaOf(child<QWidget>("flipButton"));
        std::optional<QPoint> spot;  // on a grade button, where the flip button is
        for (const QRect &grade : grades) {
            if (const QRect both = grade & flipArea; !both.isEmpty() && !spot)
                spot = both.center();
        }
        // If the two places no longer overlapped in the layout, the double click would prove
        // nothing, so the test fails here instead.
        QVERIFY(spot);

        // Sent to the window and not to a button, so each half goes to whatever is under the
        // pointer at that moment. The first half flips the card, and the second falls where a
        // grade button has just appeared.
        QTest::mouseDClick(window_->windowHandle(), Qt::LeftButton, {}, *spot);
        QVERIFY(!sesD().front);
        // The one grade is that of the first card, given by key 1 before the double click.
        QCOMPARE(sesD().grades.size(), 1);
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, *spot);  // a click of its own grades
        QCOMPARE(sesD().grades.size(), 2);
    }

    void frontOnBackShowsTheFrontAbove_data()
    {
        QTest::addColumn<bool>("frontOnBack");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void frontOnBackShowsTheFrontAbove()
    {
        QFETCH(bool, frontOnBack);
        state_->globals.frontOnBack = frontOnBack;
        addDeck(QStringLiteral("Verbs"), {"ser", "estar"});
        showWindow();
        doubleTap(deckId(QStringLiteral("Verbs")));
        auto *above = child<TexViewer>("frontOnBackViewer");
        // While a front is shown there is nothing to put above it, whichever way the setting
        // stands.
        QVERIFY(!above->isVisible());
        press(Qt::Key_Space);
        QCOMPARE(above->isVisible(), frontOnBack);
        if (frontOnBack)
            QTRY_VERIFY(above->geometry().bottom() < child<TexViewer>("faceViewer")->geometry().top());
        press(Qt::Key_1);
        QVERIFY(!above->isVisible());  // gone with the next front
    }

    // The face viewer plays one sound by itself in a study; the front shown above its back
    // plays its sound each time, as a viewer of its own would.
    void faceViewerAutoplaysOncePerSession()
    {
        state_->globals.frontOnBack = true;
        const QString key(32, QLatin1Char('7'));
        // The five marks on each side of the key make it a reference to a stored file, which the
        // viewer looks up in the deck's folder.
        const QString sound = "<audio src=\"!!!!!" + key + "!!!!!\" autoplay muted></audio>";
        addDeck(QStringLiteral("Sounds"), {sound + "one", sound + "two"});
        writeFile(dir_->filePath(QStringLiteral("tone.wav")), toneWav());
        // Saved after the deck is in the tree, because the file belongs to that deck's folder. The
        // wait that follows makes sure it is there when the page asks for it.
        state_->store.saveAsset(dir_->filePath(QStringLiteral("tone.wav")), key, sesD().treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        showWindow();
        const ItemId sounds = deckId(QStringLiteral("Sounds"));
        const auto plays = [](const QSignalSpy &states) {
            int count = 0;
            // Counts the changes into the playing state; pauses and stops do not add to it.
            for (const QList<QVariant> &state : states)
                count += state.at(0).value<QMediaPlayer::PlaybackState>() == QMediaPlayer::PlayingState;
            return count;
        };

        doubleTap(sounds);
        auto *face = child<TexViewer>("faceViewer");
        auto *above = child<TexViewer>("frontOnBackViewer");
        QSignalSpy faceStates(face->findChild<QMediaPlayer *>(), &QMediaPlayer::playbackStateChanged);
        QSignalSpy aboveStates(above->findChild<QMediaPlayer *>(), &QMediaPlayer::playbackStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(face->hasPlayed(), 20000);
        QTest::qWait(300);
        // The viewer above may load the sound early, but it must stay silent for as long as the
        // front is alone on screen.
        QCOMPARE(plays(aboveStates), 0);  // made ready while hidden, it waits to be on screen
        press(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(above->hasPlayed(), 20000);  // the front's sound again, above its back
        // Connected before the key is pressed, so the signal for the second front cannot slip by.
        QSignalSpy faceShown(face, &TexViewer::shown);
        press(Qt::Key_4);
        QVERIFY(faceShown.wait(20000));  // the second front, with its sound, is on screen
        press(Qt::Key_Space);
        // Two backs were shown, each with its front above: two plays there. The face viewer has
        // shown two fronts with a sound, and the check below allows it one play.
        QTRY_COMPARE_WITH_TIMEOUT(plays(aboveStates), 2, 20000);
        QCOMPARE(plays(faceStates), 1);

        press(Qt::Key_4);
        QTest::mouseClick(child<QAbstractButton>("goBackButton"), Qt::LeftButton);
        doubleTap(sounds);
        // The spy has counted since the first study, so 2 means one more play.
        QTRY_COMPARE_WITH_TIMEOUT(plays(faceStates), 2, 20000);  // a new study plays its first sound again
    }

    // A face with a sound offers to play it again, by its button or the R key; one without does not.
    void replaySoundOfTheFaceOnShow()
    {
        const QString key(32, QLatin1Char('7'));
        addDeck(QStringLiteral("Sounds"), {"<audio src=\"!!!!!" + key + "!!!!!\" autoplay muted></audio>one", "two"});
        writeFile(dir_->filePath(QStringLiteral("tone.wav")), toneWav());
        state_->store.saveAsset(dir_->filePath(QStringLiteral("tone.wav")), key, sesD().treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        showWindow();
        doubleTap(deckId(QStringLiteral("Sounds")));
        auto *face = child<TexViewer>("faceViewer");
        auto *player = face->findChild<QMediaPlayer *>();
        QTRY_VERIFY_WITH_TIMEOUT(face->hasPlayed(), 20000);
        // The button may not exist yet, and shows() would end the run for a missing name, so
        // find() is asked first.
        QTRY_VERIFY(find<QWidget>("replaySoundButton") && shows("replaySoundButton"));
        QCOMPARE(child<QAbstractButton>("replaySoundButton")->text(), QStringLiteral("Replay sound"));
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::StoppedState, 20000);  // heard to its end

        // Made after the first sound has ended, so the play that started by itself is not among
        // those counted.
        QSignalSpy states(player, &QMediaPlayer::playbackStateChanged);
        const auto plays = [&states] {
            return std::count_if(states.cbegin(), states.cend(), [](const QList<QVariant> &state) {
                return state.at(0).value<QMediaPlayer::PlaybackState>() == QMediaPlayer::PlayingState;
            });
        };
        QTest::mouseClick(child<QAbstractButton>("replaySoundButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(plays(), 1, 20000);
        press(Qt::Key_R);  // also while it plays: from its start
        // Pressing R during playback must start the sound anew, so the player has to enter the
        // playing state again: the count rises to 2.
        QTRY_COMPARE_WITH_TIMEOUT(plays(), 2, 20000);

        press(Qt::Key_Space);
        QSignalSpy faceShown(face, &TexViewer::shown);
        press(Qt::Key_4);
        QVERIFY(faceShown.wait(20000));  // the second front, without a sound
        QVERIFY(!shows("replaySoundButton"));
        QVERIFY(!face->hasSound());
    }

    // At the window's default size a back with a picture, under its front, is seen whole.
    // A card whose back holds a picture of 400 x 300 with a line under it, studied with its front above.
    void addPictureCard()
    {
        state_->globals.frontOnBack = true;
        const QString key(32, QLatin1Char('5'));
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(dir_->filePath(QStringLiteral("blue.png"))));
        Deck deck(QStringLiteral("Pictures"));
        deck.list->push_back(std::make_shared<QNCard>(QByteArray("<p>Which colour is this?</p>"),
                                                      ("<img src=\"!!!!!" + key + "!!!!!\"><p>Blue</p>").toUtf8()));
        sesD().treeManager.addDeck(deck);
        // The card refers to its picture by key, and the file is stored under the deck's own
        // folder, so the deck has to be in the tree before this call.
        state_->store.saveAsset(dir_->filePath(QStringLiteral("blue.png")), key, sesD().treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
    }

    void facesFitTheDefaultWindow()
    {
        addPictureCard();
        showWindow();
        window_->resize(1200, 800);
        doubleTap(deckId(QStringLiteral("Pictures")));
        press(Qt::Key_Space);
        auto *above = child<TexViewer>("frontOnBackViewer");
        auto *face = child<TexViewer>("faceViewer");
        QTRY_VERIFY_WITH_TIMEOUT(above->isCurrent() && face->isCurrent() && above->isVisible(), 20000);
        QTest::qWait(300);  // the heights settle once the faces are laid out

        QVERIFY(above->geometry().bottom() < face->geometry().top());
        QVERIFY2(face->geometry().bottom() < child<QWidget>("gradeRow")->geometry().top(), "the back ends above the grades");
        auto *backPage = face->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        // One script fetches all five values, so they describe the same moment of the layout: the
        // picture's width and height, the height of the document, that of the view, and the text.
        const QVariantList box = pageValue(backPage, QStringLiteral(
            "(() => { const r = document.querySelector('img').getBoundingClientRect();"
            " return [r.width, r.height, document.scrollingElement.scrollHeight, innerHeight, document.body.innerText]; })()")).toList();
        QCOMPARE(box.size(), 5);
        QCOMPARE(box[0].toInt(), 400);
        QCOMPARE(box[1].toInt(), 300);
        // A document no taller than its view has nothing to scroll, so the whole back is in sight.
        QVERIFY2(box[2].toInt() <= box[3].toInt(),
                 qPrintable(QStringLiteral("the back is %1 px in a view of %2").arg(box[2].toInt()).arg(box[3].toInt())));
        QVERIFY(box[4].toString().contains(QStringLiteral("Blue")));

        // A narrow window scales the picture down to the face's width, in proportion.
        window_->resize(480, 800);
        QTRY_VERIFY(backPage->width() < 400);
        // Polled, because the page lays itself out some time after the widget has its new width.
        QTRY_VERIFY(pageValue(backPage, QStringLiteral("document.querySelector('img').getBoundingClientRect().width")).toInt()
                    <= backPage->width());
        const QVariantList scaled = pageValue(backPage, QStringLiteral(
            "(() => { const r = document.querySelector('img').getBoundingClientRect(); return [r.width, r.height]; })()")).toList();
        // 400 by 300 is 4 to 3. The small allowance takes up the rounding of a scaled side.
        QVERIFY(std::abs(scaled[0].toDouble() / scaled[1].toDouble() - 4.0 / 3.0) < 0.02);
    }

    // In a small window the picture shrinks to leave room for the line under it, and the
    // grades stay in sight.
    void aPictureShrinksInASmallWindow()
    {
        addPictureCard();
        showWindow();
        window_->resize(500, 350);
        doubleTap(deckId(QStringLiteral("Pictures")));
        press(Qt::Key_Space);
        auto *face = child<TexViewer>("faceViewer");
        auto *backPage = face->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        // Each call asks the page again, so the waiting checks below see the layout as it settles
        // and not a single early reading.
        const auto box = [&] {
            return pageValue(backPage, QStringLiteral(
                "(() => { const r = document.querySelector('img').getBoundingClientRect();"
                " const line = document.querySelector('p').getBoundingClientRect();"
                " return [r.width, r.height, line.bottom, innerHeight]; })()")).toList();
        };
        // The size is tested before the values are used, since a page that does not answer gives
        // an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(face->isCurrent() && box().size() == 4 && box()[1].toDouble() > 0, 20000);
        // The line under the picture is in the view, whole, with no scrolling.
        QTRY_VERIFY2(box()[2].toDouble() <= box()[3].toDouble(),
                     qPrintable(QStringLiteral("the line ends at %1 px in a view of %2").arg(box()[2].toDouble()).arg(box()[3].toDouble())));
        const QVariantList shown = box();
        // Below its own height of 300, so the picture was really scaled; the ratio on the next
        // line shows it was not squashed.
        QVERIFY(shown[1].toDouble() < 300);
        QVERIFY(std::abs(shown[0].toDouble() / shown[1].toDouble() - 4.0 / 3.0) < 0.03);
        QVERIFY(pageValue(backPage, QStringLiteral("document.scrollingElement.scrollHeight <= innerHeight")).toBool());
        auto *grades = child<QWidget>("gradeRow");
        QVERIFY(grades->isVisible());
        QVERIFY(face->geometry().bottom() < grades->geometry().top());
        // The grade row is mapped into window coordinates and must lie wholly inside, so no grade
        // is cut off at the lower edge.
        QVERIFY(window_->rect().contains(QRect(grades->mapTo(window_.get(), QPoint()), grades->size())));
    }

    void closingAfterForgottenAnswersOffersOnce_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("kept");
        QTest::newRow("turn on") << QByteArray("keepProgressButton") << true;
        QTest::newRow("keep off") << QByteArray("forgetProgressButton") << false;
    }

    // Answers given while Remember Progress is off: the first close asks, once ever,
    // whether to keep them; Cancel keeps the window open.
    void closingAfterForgottenAnswersOffersOnce()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, kept);
        const QString progress = dir_->path() + QStringLiteral("/saves/deck_Verbs_data/progress.json");
        // One card graded, then Escape: the grade is given to the card on leaving, which is what
        // makes the close ask its question.
        const auto answerOne = [this] {
            doubleTap(deckId(QStringLiteral("Verbs")));
            press(Qt::Key_Space);
            press(Qt::Key_1);
            press(Qt::Key_Escape);
            QVERIFY(shows("deckListArea"));
        };
        const auto offers = [this] { return window_->findChildren<QWidget *>(QStringLiteral("rememberProgressOffer")); };
        addDeck(QStringLiteral("Verbs"), {"ser", "estar"});
        showWindow();
        QVERIFY(window_->close());  // nothing answered yet: nothing to offer
        showWindow();
        answerOne();

        // close() returns false when the window refuses to close. The question is then still open
        // and the window stays up.
        QVERIFY(!window_->close());
        QTRY_COMPARE(offers().size(), 1);
        QVERIFY(!window_->close());  // a second close asks nothing more
        QCOMPARE(offers().size(), 1);
        QTest::mouseClick(child<QAbstractButton>("cancelCloseButton"), Qt::LeftButton);
        QTRY_COMPARE(offers().size(), 0);
        QVERIFY(window_->isVisible());

        QVERIFY(!window_->close());
        QTRY_COMPARE(offers().size(), 1);
        QTest::mouseClick(child<QAbstractButton>(answer.constData()), Qt::LeftButton);
        QTRY_VERIFY(!window_->isVisible());
        state_->store.writer().waitForIdle();
        const auto saved = SettingsData::fromJson(readFile(dir_->path() + QStringLiteral("/settings.json")));
        QVERIFY(saved.ok());
        QVERIFY(saved.value().rememberProgressOffered);
        QCOMPARE(saved.value().rememberProgress, kept);
        // The file of progress exists only if the user chose to keep it, so "keep off" leaves
        // nothing on disk although a card was answered.
        QCOMPARE(QFileInfo::exists(progress), kept);

        window_.reset();
        // A new state over the same directory shows what a restart would find: a due time on the
        // first card if progress was kept, 0 if not.
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        const Deck &verbs = *sesD().treeManager.getItemFromId(deckId(QStringLiteral("Verbs")))->deck();
        QCOMPARE(verbs.list->front().card()->nextStudyTime > 0, kept);
        showWindow();
        // With "keep off" this answer will be lost as well, yet the close goes through, since the
        // saved settings record that the offer was made.
        answerOne();
        QVERIFY(window_->close());  // asked once ever
    }

    // Escape leaves a study early, as "Go back" would for the cards graded so far; Enter
    // presses "Go back" once the deck is finished.
    void escapeAndEnterLeaveTheStudy()
    {
        const QList<CardPtr> cards = addDeck(QStringLiteral("Verbs"), {"ser", "estar", "ir"});
        showWindow();
        const ItemId verbs = deckId(QStringLiteral("Verbs"));
        doubleTap(verbs);
        press(Qt::Key_Space);
        press(Qt::Key_1);
        press(Qt::Key_Space);
        // The second card was turned over but not graded, so it must come out untouched, like the
        // third, which was never shown.
        press(Qt::Key_Escape);
        QVERIFY(shows("deckListArea"));
        QVERIFY(!shows("studyPanel"));
        QVERIFY(!shows("finishedPanel"));
        QVERIFY(cards[0]->nextStudyTime > clock_.nowSeconds());
        QCOMPARE(cards[1]->nextStudyTime, 0);
        QCOMPARE(cards[2]->nextStudyTime, 0);
        QCOMPARE(rows().row(rowOf(verbs)).toView, 2);

        doubleTap(verbs);
        // "ser" comes first again although it was just graded and is not due: the study takes the
        // whole deck, and three rounds are needed to finish it.
        QCOMPARE(sesD().shownText, QStringLiteral("ser"));
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Space);
            press(Qt::Key_1);
        }
        QVERIFY(shows("finishedPanel"));
        press(Qt::Key_Return);
        QVERIFY(shows("deckListArea"));
        QVERIFY(!shows("finishedPanel"));
        // The third card was left at 0 by the first study, so a time on it now shows that Enter
        // wrote the grades.
        QVERIFY(cards[2]->nextStudyTime > 0);
    }
};

QUENNEL_GUI_TEST_MAIN(TestStudyScreen)
#include "test_study_screen.moc"
