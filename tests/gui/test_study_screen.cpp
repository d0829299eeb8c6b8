#include "app_state.h"
#include "card_panel.h"
#include "deck_list_model.h"
#include "deck_list_view.h"
#include "deck_row_delegate.h"
#include "my_app.h"
#include "quennel_gui_test.h"
#include "tex_viewer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QWebEngineScript>
#include <QWebEngineView>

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
            deck.list->push_back(cards.last());
        }
        sesD().treeManager.addDeck(deck);
        return cards;
    }

    ItemId deckId(const QString &name)
    {
        for (const Item &item : *sesD().treeManager.tree->list) {
            if (item.isDeck() && item.deck()->name == name)
                return item.uniqueId();
        }
        qFatal("no deck %s", qPrintable(name));
    }

    void showWindow()
    {
        sharing_ = localSharing(state_->store);
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        window_->resize(1600, 1100);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    template<class T>
    T *find(const char *name)
    {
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
    bool shows(const char *name) { return child<QWidget>(name)->isVisible(); }

    DeckListView *list() { return child<DeckListView>("deckList"); }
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
        for (int x = rect.left(); x < rect.right(); ++x) {
            const QPoint point(x + 3, rect.center().y());
            if (delegate->partAt(rect, row, list()->font(), point) == DeckRowDelegate::Part::Label)
                return point;
        }
        qFatal("row %d has no label", row);
    }

    void doubleTap(const ItemId &id)
    {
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
        auto answer = std::make_shared<std::optional<QVariant>>();
        view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) { *answer = v; });
        return QTest::qWaitFor([answer] { return answer->has_value(); }, 10000) ? **answer : QVariant();
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        clock_.setSeconds(1'700'000'000);
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
    }

    void cleanup()
    {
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
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, labelOf(other));
        QTRY_COMPARE(sesD().selectedId, other);
        QCOMPARE(rows().row(rowOf(verbs)).toView, 3);

        auto *listArea = child<QScrollArea>("deckListArea");
        const QPoint scrolled(listArea->horizontalScrollBar()->value(), listArea->verticalScrollBar()->value());
        doubleTap(verbs);
        QVERIFY(shows("studyPanel"));
        QVERIFY(!shows("deckListArea"));
        QCOMPARE(sesD().viewedId, verbs);
        const QImage frame = child<QWidget>("studyPanel")->grab().toImage();
        const QColor fill(0xA4, 0xD3, 0x96);
        QCOMPARE(frame.pixelColor(CardPanel::inset + 8, frame.height() / 2), fill);
        QVERIFY(frame.pixelColor(CardPanel::inset - 8, frame.height() / 2) != fill);

        const Qt::Key keys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_4};  // Missed, Hard, Easy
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
        QCOMPARE(cards[0]->nextStudyTime, 0);  // nothing is written before "Go back"

        const qint64 now = 1'800'000'000;
        clock_.setSeconds(now);
        QTest::mouseClick(child<QAbstractButton>("goBackButton"), Qt::LeftButton);
        QVERIFY(shows("deckListArea"));
        QCOMPARE(QPoint(listArea->horizontalScrollBar()->value(), listArea->verticalScrollBar()->value()), scrolled);
        QVERIFY(!shows("finishedPanel"));
        QCOMPARE(sesD().selectedId, other);
        QCOMPARE(sesD().cardIndex, 0);
        for (int i = 0; i < 3; ++i) {
            const double days = (1.0 - positions[i] / 3.0) * -std::log(0.95);
            QCOMPARE(cards[i]->nextStudyTime, now + qint64(days * 86400));
        }
        QCOMPARE(rows().row(rowOf(verbs)).toView, 0);  // the "Easy" card is due only after this second
    }

    void aLongFrontThenItsBackReadFromTheTop()
    {
        Deck deck(QStringLiteral("Long"));
        deck.list->push_back(std::make_shared<QNCard>(QByteArray("<p>line</p>").repeated(60), QByteArray("short")));
        sesD().treeManager.addDeck(deck);
        showWindow();
        doubleTap(deckId(QStringLiteral("Long")));
        auto *page = child<TexViewer>("faceViewer")->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        QScrollArea *scroller = nullptr;
        for (QWidget *outer = page->parentWidget(); !scroller; outer = outer->parentWidget())
            scroller = qobject_cast<QScrollArea *>(outer);
        // Taller than the panel: the face scrolls as one piece within the room it has.
        QTRY_VERIFY_WITH_TIMEOUT(page->isVisible() && page->height() == scroller->viewport()->height(), 20000);
        QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);

        // Reading the front puts the keyboard in the page; the keys still go to the study.
        makeActive();
        QTest::mouseClick(page->focusProxy(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY(page->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(page->focusProxy(), Qt::Key_End);
        QTRY_VERIFY(pageValue(page, QStringLiteral("window.scrollY")).toDouble() > 0);
        press(Qt::Key_Space);
        QVERIFY(!sesD().front);
        QTRY_VERIFY(page->height() < 100);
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
        sesD().treeManager.tryAddSubdeck(Deck(QStringLiteral("Inner")), deckId(QStringLiteral("Empty")));
        showWindow();
        const ItemId target = onCard ? cards[0]->uniqueId : deckId(QStringLiteral("Empty"));
        const ItemId viewedBefore = sesD().viewedId;

        QSignalSpy doubleTaps(list(), &DeckListView::labelDoubleTapped);
        doubleTap(target);
        QCOMPARE(doubleTaps.count(), 1);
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
        press(Qt::Key_2);  // "Hard" of four
        QTest::mouseClick(child<QAbstractButton>("flipButton"), Qt::LeftButton);
        press(Qt::Key_Space);  // nothing turns a back over again
        QVERIFY(!sesD().front);
        QCOMPARE(gradeButtons(), fourGrades);

        child<QSlider>("difficultySlider")->setValue(0);
        QCOMPARE(gradeButtons(), (QStringList{"Missed", "Got it"}));
        press(Qt::Key_3);  // no third button now
        QVERIFY(sesD().studying);
        QCOMPARE(sesD().grades.size(), 1);
        press(Qt::Key_2);
        QCOMPARE(sesD().grades, (QList<Fraction>{{1, 3}, {1, 1}}));
        QVERIFY(shows("finishedPanel"));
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
        QVERIFY(!find<TexViewer>("frontOnBackViewer"));
        press(Qt::Key_Space);
        TexViewer *above = find<TexViewer>("frontOnBackViewer");
        QCOMPARE(above != nullptr, frontOnBack);
        if (above) {
            QTRY_VERIFY(above->isVisible());
            QTRY_VERIFY(above->geometry().bottom() < child<TexViewer>("faceViewer")->geometry().top());
        }
        press(Qt::Key_1);
        QVERIFY(!find<TexViewer>("frontOnBackViewer"));  // gone with the next front
    }

    void faceViewerAutoplaysOncePerSession()
    {
        state_->globals.frontOnBack = true;
        const QString key(32, QLatin1Char('7'));
        const QString sound = "<audio src=\"!!!!!" + key + "!!!!!\" autoplay muted></audio>";
        addDeck(QStringLiteral("Sounds"), {sound + "one", sound + "two"});
        writeFile(dir_->filePath(QStringLiteral("tone.wav")), toneWav());
        state_->store.saveAsset(dir_->filePath(QStringLiteral("tone.wav")), key, sesD().treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        showWindow();
        const ItemId sounds = deckId(QStringLiteral("Sounds"));

        doubleTap(sounds);
        const QPointer<TexViewer> face = child<TexViewer>("faceViewer");
        QSignalSpy states(face->findChild<QMediaPlayer *>(), &QMediaPlayer::playbackStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(face->hasPlayed(), 20000);
        press(Qt::Key_Space);
        const QPointer<TexViewer> firstAbove = child<TexViewer>("frontOnBackViewer");
        QTRY_VERIFY_WITH_TIMEOUT(firstAbove->hasPlayed(), 20000);  // the front's sound again, above its back
        QSignalSpy faceShown(face.data(), &TexViewer::shown);
        press(Qt::Key_4);
        QVERIFY(firstAbove.isNull());
        QCOMPARE(child<TexViewer>("faceViewer"), face.data());
        QVERIFY(faceShown.wait(20000));  // the second front, with its sound, is on screen
        press(Qt::Key_Space);
        TexViewer *secondAbove = child<TexViewer>("frontOnBackViewer");
        QTRY_VERIFY_WITH_TIMEOUT(secondAbove->hasPlayed(), 20000);
        int plays = 0;
        for (const QList<QVariant> &state : std::as_const(states))
            plays += state.at(0).value<QMediaPlayer::PlaybackState>() == QMediaPlayer::PlayingState;
        QCOMPARE(plays, 1);

        press(Qt::Key_4);
        QTRY_VERIFY(face.isNull());  // the study is over, and its viewers with it
        QTest::mouseClick(child<QAbstractButton>("goBackButton"), Qt::LeftButton);
        doubleTap(sounds);
        QTRY_VERIFY_WITH_TIMEOUT(child<TexViewer>("faceViewer")->hasPlayed(), 20000);  // a new study, a new viewer
    }
};

QUENNEL_GUI_TEST_MAIN(TestStudyScreen)
#include "test_study_screen.moc"
