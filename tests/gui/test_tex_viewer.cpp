/*
 * Drives a TexViewer in a live Qt event loop and checks the page it ends up holding, the height it
 * takes, when it plays sound and how it goes away. The tests push card markup in through
 * setContent, mostly by way of show, which waits for the shown signal, and then read the result
 * back from the web engine, whose answers arrive by callback. Pictures and sounds are saved under
 * a key first, and the store's writer must be idle before a card refers to them.
 */
#include "gui/session/app_state.h"
#include "gui/tex_viewer.h"
#include "support/quennel_gui_test.h"

#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cmath>
#include <optional>

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows, with init before and cleanup after each run. The helpers above the slots
// section are not run as tests.
class TestTexViewer : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared before state_, which is constructed with it, so it is destroyed after the state.
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ContentServices> content_;
    std::unique_ptr<TexViewer> viewer_;
    // Cards refer to an asset by its key between two runs of five exclamation marks; this one
    // names the red picture saved by init.
    const QString key_ = QStringLiteral("12345678901234567890123456789012");

    // The page's HTML as the renderer holds it now.
    QString pageHtml()
    {
        QString html;
        bool done = false;
        viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"))->page()->toHtml([&](const QString &text) {
            html = text;
            done = true;
        });
        return QTest::qWaitFor([&done] { return done; }, 10000) ? html : QStringLiteral("(no page)");
    }

    // Runs the script in an isolated world, which sees the page's DOM but not its script globals.
    // The shared pointer keeps the answer's storage alive for a callback that comes after the
    // timeout, and the optional tells "no answer yet" from an answer that is itself an invalid
    // QVariant. A timeout gives an invalid QVariant, which reads as false or 0.
    QVariant pageValue(const QString &script)
    {
        auto answer = std::make_shared<std::optional<QVariant>>();
        viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"))
            ->page()
            ->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) { *answer = v; });
        return QTest::qWaitFor([answer] { return answer->has_value(); }, 10000) ? **answer : QVariant();
    }

    void show(const QString &content)
    {
        // The spy must exist before setContent, or a signal emitted during that call would be
        // missed. A timeout here marks the test as failed but returns only from this helper, so
        // the caller runs on.
        QSignalSpy shown(viewer_.get(), &TexViewer::shown);
        viewer_->setContent(content);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        state_->sesD.treeManager.addDeck(Deck(QStringLiteral("Pictures")));
        const Item deck = state_->sesD.treeManager.tree->list->at(0);
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(dir_->filePath(QStringLiteral("red.png"))));
        state_->store.saveAsset(dir_->filePath(QStringLiteral("red.png")), key_, deck);
        // The asset is written through the store's writer, so a card shown before it is idle could
        // refer to a file that is not there yet.
        state_->store.writer().waitForIdle();
        // Cards find their assets through the viewed deck; withoutADeckShowsTheFailure clears this
        // id to get the failure label.
        state_->sesD.viewedId = deck.uniqueId();
        content_ = std::make_unique<ContentServices>();
        viewer_ = std::make_unique<TexViewer>(state_->sesD, *content_);
        viewer_->resize(600, 400);
        viewer_->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer_.get()));
    }

    void cleanup()
    {
        // The viewer was built on the state's session and the content services, so it has to go
        // before either of them.
        viewer_.reset();
        content_.reset();
        state_.reset();
    }

    void showsFormattingFormulaAndPicture()
    {
        show("<b>bold</b><tex>\\frac{1}{2}</tex><img src=\"!!!!!" + key_ + "!!!!!\">");
        const QString html = pageHtml();
        QVERIFY2(html.contains("<b>bold</b>"), qPrintable(html));
        // This is the class KaTeX puts on a formula set in display mode, so finding it shows the
        // formula was typeset and not left as source text.
        QVERIFY(html.contains("katex-display"));
        // The reference has become a file URL in the deck's asset folder, where the file name is
        // the key, a dash and the original name.
        QVERIFY(html.contains(QUrl::fromLocalFile(dir_->path()).toString() + "/saves/deck_Pictures_data/assets/" + key_ + "-red.png"));
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        QTRY_VERIFY(page->height() > 30);  // as tall as the formula and the picture
    }

    void onlyTheLatestContentIsShown()
    {
        QSignalSpy shown(viewer_.get(), &TexViewer::shown);
        viewer_->setContent(QStringLiteral("<i>first</i>"));
        // No event loop runs between the two calls, so the first content is replaced while its
        // work is still under way.
        viewer_->setContent(QStringLiteral("<i>second</i>"));
        QVERIFY(shown.wait(20000));
        // Leaves time for a late signal from the first content, which would raise the count to 2.
        QTest::qWait(200);
        QCOMPARE(shown.count(), 1);
        const QString html = pageHtml();
        QVERIFY(html.contains("second"));
        QVERIFY(!html.contains("first"));
    }

    void withoutADeckShowsTheFailure()
    {
        state_->sesD.viewedId = ItemId::none();
        // Returning from show without a timeout also means that shown is emitted when the viewer
        // can only report a failure.
        show(QStringLiteral("<b>x</b>"));
        auto *failure = viewer_->findChild<QLabel *>(QStringLiteral("viewerFailure"));
        QVERIFY(failure->isVisible());
        QVERIFY(!failure->text().isEmpty());
    }

    void playsItsSoundOnceInItsLifetime()
    {
        writeFile(dir_->filePath(QStringLiteral("tone.wav")), toneWav());
        const QString soundKey(32, QLatin1Char('9'));
        state_->store.saveAsset(dir_->filePath(QStringLiteral("tone.wav")), soundKey,
                                state_->sesD.treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        const QString card = "<audio src=\"!!!!!" + soundKey + "!!!!!\" autoplay muted></audio>tone";

        show(card);
        auto *player = viewer_->findChild<QMediaPlayer *>();
        QTRY_VERIFY_WITH_TIMEOUT(viewer_->hasPlayed(), 10000);
        // Stopped by hand so that any state other than stopped after the second show can only come
        // from a new playback.
        player->stop();
        show(card);  // the same viewer again: no second playback
        QTest::qWait(500);
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);

        // A viewer made ready off screen keeps its sound until it shows.
        TexViewer fresh(state_->sesD, *content_);
        QSignalSpy shown(&fresh, &TexViewer::shown);
        fresh.setContent(card);
        // The signal comes although the widget was never made visible: it tells that the content
        // is ready, not that it can be seen.
        QVERIFY(shown.wait(10000));
        QTest::qWait(300);
        QVERIFY(!fresh.hasPlayed());
        fresh.show();
        QTRY_VERIFY_WITH_TIMEOUT(fresh.hasPlayed(), 10000);

        // Told to forget, it plays the face it is given next, as a new viewer would.
        fresh.forgetPlayback();
        fresh.setContent(card + QStringLiteral(" again"));
        QTRY_VERIFY_WITH_TIMEOUT(fresh.hasPlayed(), 10000);
    }

    // A face shorter than its room leaves the wheel to the area it sits in, which may hold more;
    // a face taller than its room scrolls by itself, and the view stays within the room.
    void wheelScrollsTheFaceOrWhatHoldsIt_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("faceScrolls");
        QTest::newRow("short face") << 3 << false;
        QTest::newRow("long face") << 60 << true;
    }

    void wheelScrollsTheFaceOrWhatHoldsIt()
    {
        QFETCH(int, lines);
        QFETCH(bool, faceScrolls);
        QScrollArea area;
        area.resize(600, 200);
        area.setWidgetResizable(true);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->addWidget(viewer_.get());
        layout->addSpacing(400);  // more below the face, as a back below its front
        area.setWidget(column);
        // Adding the viewer to the layout made it a child of column, which the area deletes. The
        // guard is declared after the area, so it runs first, also when a failed check returns
        // early; without it the viewer would be deleted twice.
        const auto giveBack = qScopeGuard([&] { viewer_->setParent(nullptr); });  // the fixture owns the viewer
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        show(QStringLiteral("<p>line</p>").repeated(lines));
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        QTRY_VERIFY(page->height() > 30);
        QVERIFY(page->height() <= area.viewport()->height());

        // The web view draws and takes input in an inner widget, which is its focus proxy, so the
        // wheel events are sent there.
        QWidget *underMouse = page->focusProxy();
        QVERIFY(underMouse);
        // A wheel that comes before the page can scroll latches onto nothing for a while.
        if (faceScrolls)
            QTRY_VERIFY(pageValue(QStringLiteral("document.scrollingElement.scrollHeight > innerHeight"
                                                 " && getComputedStyle(document.documentElement).overflowY == 'auto'"))
                            .toBool());
        // The page may take a moment to draw the new face; until then a wheel may go unread.
        const auto scrolled = [&] {
            return faceScrolls ? pageValue(QStringLiteral("window.scrollY")).toDouble() > 0
                               : area.verticalScrollBar()->value() > 0;
        };
        // Up to 50 notches, 100 ms apart, ending at the first movement; an angle delta of -120 is
        // one notch downwards.
        for (int tries = 0; tries < 50 && !scrolled(); ++tries) {
            const QPointF at(50, 20);
            QWheelEvent down(at, underMouse->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
            QApplication::sendEvent(underMouse, &down);
            QTest::qWait(100);
        }
        QVERIFY(scrolled());
        // The long face must have used the wheel itself, leaving the outer area where it was.
        if (faceScrolls)
            QCOMPARE(area.verticalScrollBar()->value(), 0);
    }

    // A face of a fractional height settles once laid out: the view stops changing and the
    // page stops redrawing.
    void aFaceSettles_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("width");
        QTest::newRow("text and formula")
            << QStringLiteral("<b>Question 7</b>: the reaction rate depends on temperature? <tex>x^{12}+7</tex>") << 333;
        // A 701 by 333 picture fitted to a width of 457 is about 217.09 high, before any page
        // margin, so the face gets a fractional height.
        QTest::newRow("scaled picture") << QStringLiteral("<img src=\"!!!!!wide!!!!!\"><p>under it</p>") << 457;
    }

    void aFaceSettles()
    {
        QFETCH(QString, face);
        QFETCH(int, width);
        QImage wide(701, 333, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        QVERIFY(wide.save(dir_->filePath(QStringLiteral("wide.png"))));
        const QString wideKey(32, QLatin1Char('3'));
        state_->store.saveAsset(dir_->filePath(QStringLiteral("wide.png")), wideKey, state_->sesD.treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        viewer_->resize(width, 400);
        // Puts the key in place of the word between the exclamation marks; the formula row does
        // not contain that word and stays as it is.
        show(face.replace(QStringLiteral("wide"), wideKey));
        auto *view = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        // The bounding rectangle keeps the fraction, which scrollHeight would round away.
        const auto faceHeight = [this] {
            return pageValue(QStringLiteral("document.documentElement.getBoundingClientRect().height")).toDouble();
        };
        QTRY_VERIFY_WITH_TIMEOUT(faceHeight() > 20, 20000);  // the picture, if any, has come
        // The view has whole pixels and must cover the last partial one: a face of 217.09 needs a
        // view of 218.
        QTRY_COMPARE(view->height(), int(std::ceil(faceHeight())));
        // Watching starts only once the heights agree, so the changes of the first layout do not
        // count. After that, a full second has to pass without one.
        QSignalSpy changed(view->page(), &QWebEnginePage::contentsSizeChanged);
        QVERIFY2(!changed.wait(1000), "the face is still being laid out again");
        QCOMPARE(view->height(), int(std::ceil(faceHeight())));
    }

    // However tall a card claims to be, the view stays within what the web engine can draw,
    // and the next face shows.
    void aTallCardIsBounded()
    {
        show(QStringLiteral("<div style=\"display:flex;height:999999999999px\">a</div>"));
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        QVERIFY(page->height() <= TexViewer::maxHeight);
        show(QStringLiteral("<i>after</i>"));
        // The bound must not stick: the view has to shrink again for a short face.
        QTRY_VERIFY(page->height() < 100);
        QVERIFY(pageHtml().contains("<i>after</i>"));
    }

    // A viewer goes with its panel at any moment of its work; nothing it started may reach it
    // afterwards. The sanitizers see a touch of the dead viewer; without them, a crash.
    void tornDownAtAnyMoment_data()
    {
        QTest::addColumn<bool>("afterAFace");
        QTest::addColumn<int>("waitMs");
        // The waits are spread so that the viewer dies at different stages of its work. Eight
        // waits, with and without an earlier face, make 16 rows of three viewers each.
        for (const int wait : {0, 1, 3, 10, 30, 60, 120, 250}) {
            QTest::addRow("first face, after %d ms", wait) << false << wait;
            QTest::addRow("next face, after %d ms", wait) << true << wait;
        }
    }

    void tornDownAtAnyMoment()
    {
        QFETCH(bool, afterAFace);
        QFETCH(int, waitMs);
        writeFile(dir_->filePath(QStringLiteral("tone.wav")), toneWav());
        const QString soundKey(32, QLatin1Char('9'));
        state_->store.saveAsset(dir_->filePath(QStringLiteral("tone.wav")), soundKey,
                                state_->sesD.treeManager.tree->list->at(0));
        state_->store.writer().waitForIdle();
        const QString card = "<b>x</b><tex>\\sum_{k=1}^{n} k</tex><img src=\"!!!!!" + key_ + "!!!!!\"><audio src=\"!!!!!"
                             + soundKey + "!!!!!\" autoplay muted></audio>";
        for (int round = 0; round < 3; ++round) {
            auto viewer = std::make_unique<TexViewer>(state_->sesD, *content_);
            viewer->resize(400, 300);
            viewer->show();
            if (afterAFace) {
                QSignalSpy shown(viewer.get(), &TexViewer::shown);
                viewer->setContent(QStringLiteral("<i>first</i>"));
                QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
            }
            viewer->setContent(card + QString::number(round));
            QTest::qWait(waitMs);
            // Destroyed without waiting for shown, so work on the card may still be pending. The
            // fixture's own viewer lives on and shares the same content services.
            viewer.reset();
        }
        // The shared worker and profile go on serving the viewers that remain.
        show(QStringLiteral("<i>still here</i>"));
        QVERIFY(pageHtml().contains("still here"));
    }

    void untrustedCardRunsAndFetchesNothing_data()
    {
        // The second row puts the card into a page that already holds another one, so both ways of
        // filling the page are covered.
        QTest::addColumn<bool>("afterAnotherCard");
        QTest::newRow("as the first page") << false;
        QTest::newRow("replacing a shown card") << true;
    }

    void untrustedCardRunsAndFetchesNothing()
    {
        QFETCH(bool, afterAnotherCard);
        if (afterAnotherCard)
            show(QStringLiteral("<i>harmless</i>"));
        QTcpServer server;
        // With no port given, the system picks a free one, which the card's addresses then use.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        show("<script>document.title='ran'; location='" + remote + "/script'</script>"
             "<b onmouseover=\"location='" + remote + "/handler'\">b</b>"
             "<a href=\"javascript:location='" + remote + "/js'\">a</a>"
             "<iframe src=\"" + remote + "/frame\"></iframe>"
             "<img src=\"" + remote + "/picture.png\"><link rel=\"stylesheet\" href=\"" + remote + "/sheet.css\">"
             "<style>@import url(\"" + remote + "/import.css\"); body { background: url(\"" + remote + "/bg.png\"); }</style>"
             "<video src=\"" + remote + "/video.mp4\" autoplay></video>");
        // Give a fetch, if one were made, the time to arrive.
        QTest::qWait(1000);
        // Nothing here accepts connections, so one made at any time during the wait would still be
        // pending now.
        QVERIFY(!server.hasPendingConnections());
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"))->page();
        QVERIFY(page->title() != QLatin1String("ran"));
        const QString html = pageHtml();
        QVERIFY(!html.contains("<script"));
        // Nothing hovers over the element, so the handler is checked by its absence from the page
        // and not by its effect.
        QVERIFY(!html.contains("onmouseover"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its moc output has to be included
// below.
QUENNEL_GUI_TEST_MAIN(TestTexViewer)
#include "test_tex_viewer.moc"
