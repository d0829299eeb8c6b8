#include "app_state.h"
#include "quennel_gui_test.h"
#include "tex_viewer.h"

#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineView>

class TestTexViewer : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ContentServices> content_;
    std::unique_ptr<TexViewer> viewer_;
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

    void show(const QString &content)
    {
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
        state_->store.writer().waitForIdle();
        state_->sesD.viewedId = deck.uniqueId();
        content_ = std::make_unique<ContentServices>();
        viewer_ = std::make_unique<TexViewer>(state_->sesD, *content_);
        viewer_->resize(600, 400);
        viewer_->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer_.get()));
    }

    void cleanup()
    {
        viewer_.reset();
        content_.reset();
        state_.reset();
    }

    void showsFormattingFormulaAndPicture()
    {
        show("<b>bold</b><tex>\\frac{1}{2}</tex><img src=\"!!!!!" + key_ + "!!!!!\">");
        const QString html = pageHtml();
        QVERIFY2(html.contains("<b>bold</b>"), qPrintable(html));
        QVERIFY(html.contains("katex-display"));
        QVERIFY(html.contains(QUrl::fromLocalFile(dir_->path()).toString() + "/saves/deck_Pictures_data/assets/" + key_ + "-red.png"));
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        QTRY_VERIFY(page->height() > 30);  // as tall as the formula and the picture
    }

    void onlyTheLatestContentIsShown()
    {
        QSignalSpy shown(viewer_.get(), &TexViewer::shown);
        viewer_->setContent(QStringLiteral("<i>first</i>"));
        viewer_->setContent(QStringLiteral("<i>second</i>"));
        QVERIFY(shown.wait(20000));
        QTest::qWait(200);
        QCOMPARE(shown.count(), 1);
        const QString html = pageHtml();
        QVERIFY(html.contains("second"));
        QVERIFY(!html.contains("first"));
    }

    void withoutADeckShowsTheFailure()
    {
        state_->sesD.viewedId = ItemId::none();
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
        player->stop();
        show(card);  // the same viewer again: no second playback
        QTest::qWait(500);
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);

        TexViewer fresh(state_->sesD, *content_);
        QSignalSpy shown(&fresh, &TexViewer::shown);
        fresh.setContent(card);
        QTRY_VERIFY_WITH_TIMEOUT(fresh.hasPlayed(), 10000);
    }

    void wheelOverTheCardScrollsWhatHoldsIt()
    {
        QScrollArea area;
        area.resize(600, 200);
        area.setWidgetResizable(true);
        area.setWidget(viewer_.get());
        const auto giveBack = qScopeGuard([&area] { area.takeWidget(); });  // the fixture owns the viewer
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        show(QStringLiteral("<p>line</p>").repeated(40));
        QScrollBar *bar = area.verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);

        QWidget *underMouse = area.viewport()->childAt(QPoint(100, 100));
        QVERIFY(underMouse);
        const QPointF at = underMouse->mapFromGlobal(area.viewport()->mapToGlobal(QPoint(100, 100)));
        QWheelEvent down(at, area.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(underMouse, &down);
        QTRY_VERIFY(bar->value() > 0);
    }

    void untrustedCardRunsAndFetchesNothing_data()
    {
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
        QVERIFY(!server.hasPendingConnections());
        auto *page = viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage"))->page();
        QVERIFY(page->title() != QLatin1String("ran"));
        const QString html = pageHtml();
        QVERIFY(!html.contains("<script"));
        QVERIFY(!html.contains("onmouseover"));
    }
};

QUENNEL_GUI_TEST_MAIN(TestTexViewer)
#include "test_tex_viewer.moc"
