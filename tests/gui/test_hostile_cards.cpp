#include "gui/session/app_state.h"
#include "gui/tex_viewer.h"
#include "support/quennel_gui_test.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

// Takes what the desktop would open in another program.
class ExternalOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    // QDesktopServices calls this by its name through the meta-object system, so it has to stay
    // invokable and keep the name given in initTestCase().
    Q_INVOKABLE void open(const QUrl &url) { opened.append(url); }
};

// Cards made to break out: each is shown in the real viewer, everything in it that can be
// clicked is clicked, and nothing may reach the network, a file outside the card's deck or
// another program, while the window keeps answering.
class TestHostileCards : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Declared before state_, which is built on it, so that it is destroyed after it.
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ContentServices> content_;
    std::unique_ptr<QScrollArea> area_;  // the viewer is seen as in the study, in a scroll area
    // Owned by area_ once init() has called setWidget(); it dangles between cleanup() and the next
    // init().
    TexViewer *viewer_ = nullptr;
    QTcpServer listener_;
    ExternalOpener opener_;
    QString assets_;
    QString outside_;
    const QString key_ = QString(32, QLatin1Char('5'));
    // Each scheme here is diverted to opener_. A card row that uses another scheme needs it added,
    // or a leak would reach the real desktop unrecorded.
    const QStringList schemes_{"mailto", "tel", "x-hostile", "http", "https", "ftp", "file", "data"};

    QWebEngineView *view() { return viewer_->findChild<QWebEngineView *>(QStringLiteral("viewerPage")); }

    // Turns the asynchronous script call into a blocking one by running the event loop until the
    // callback has filled the answer. After 30 seconds without one it returns an invalid QVariant,
    // which converts to 0, false or an empty list. The script shares the page's DOM but not its
    // JavaScript variables, so a card's own script cannot redefine what is used here.
    QVariant evaluate(const QString &script)
    {
        // Shared with the callback, so an answer that comes after the timeout still has somewhere
        // to be written.
        auto answer = std::make_shared<std::optional<QVariant>>();
        view()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) { *answer = v; });
        return QTest::qWaitFor([answer] { return answer->has_value(); }, 30000) ? **answer : QVariant();
    }

    void show(const QString &content)
    {
        // The spy must exist before setContent(), or a signal sent during that call would be
        // missed.
        QSignalSpy shown(viewer_, &TexViewer::shown);
        viewer_->setContent(content);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
    }

    // Clicks, in the page, every element that could lead somewhere.
    void clickEverything()
    {
        // The points are collected once, before the first click, and those beyond the visible part
        // of the page are dropped, since no pointer could reach them.
        const QJsonArray points = evaluate(QStringLiteral(
            "Array.from(document.querySelectorAll('a, button, input, summary, label, area, svg *, img, [onclick]'))"
            ".map(e => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })"
            ".filter(p => p[0] >= 0 && p[1] >= 0 && p[0] < innerWidth && p[1] < innerHeight)")).toJsonArray();
        // The web view hands its input to an inner widget, its focus proxy; events have to be
        // aimed there.
        QWidget *surface = view()->focusProxy();
        QVERIFY(surface);
        // Through the window, as the pointer's clicks come.
        QWindow *window = surface->window()->windowHandle();
        for (const QJsonValue &point : points) {
            const QPoint at = surface->mapTo(surface->window(), QPoint(point[0].toInt(), point[1].toInt()));
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
            // Middle click and Ctrl+click ask the browser engine for a new tab or window, which
            // takes another route than following a link in place.
            QTest::mouseClick(window, Qt::MiddleButton, {}, at);
            QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, at);
        }
        // Return submits a form whose field has kept the focus, or follows a focused link.
        QTest::keyClick(surface, Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // With no port named the system picks a free one; the data rows read it back through
        // serverPort().
        QVERIFY(listener_.listen(QHostAddress::LocalHost));
        for (const QString &scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, &opener_, "open");
    }

    void cleanupTestCase()
    {
        // The handlers are global to the process and point to opener_, so they go before the test
        // object does.
        for (const QString &scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        state_->sesD.treeManager.addDeck(Deck(QStringLiteral("Hostile")));
        const Item deck = state_->sesD.treeManager.tree->list->at(0);
        // The width of 40 is what the gate test later expects as naturalWidth from a picture that
        // really loaded.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::green);
        outside_ = dir_->filePath(QStringLiteral("secret.png"));
        QVERIFY(image.save(outside_));
        state_->store.saveAsset(outside_, key_, deck);
        // Saving goes through the store's writer; waiting here puts the picture in the deck's
        // folder before a page asks for it.
        state_->store.writer().waitForIdle();
        assets_ = state_->store.assetsFolderOf(deck);
        // Tells the viewer whose deck it is showing, and so whose assets the card may use.
        state_->sesD.viewedId = deck.uniqueId();
        content_ = std::make_unique<ContentServices>();
        area_ = std::make_unique<QScrollArea>();
        area_->setWidgetResizable(true);
        viewer_ = new TexViewer(state_->sesD, *content_);
        area_->setWidget(viewer_);
        area_->resize(700, 500);
        area_->show();
        QVERIFY(QTest::qWaitForWindowExposed(area_.get()));
        // A harmless card first, so that loading the page for the first time is over before a row
        // starts timing the event loop.
        show(QStringLiteral("<i>warm</i>"));
        opener_.opened.clear();
    }

    void cleanup()
    {
        // The scroll area takes the viewer with it, and must go first because the viewer was built
        // on content_ and state_.
        area_.reset();
        content_.reset();
        state_.reset();
        // The listener outlives the row, so a connection left queued would fail the next one as
        // well.
        while (listener_.hasPendingConnections())
            delete listener_.nextPendingConnection();
    }

    void reachesNothingOutside_data()
    {
        QTest::addColumn<QString>("card");
        const QString loop = QStringLiteral("http://127.0.0.1:%1").arg(listener_.serverPort());
        const QString outsideUrl = QUrl::fromLocalFile(outside_).toString();
        // The form in which a card names a stored asset: the key between two runs of five
        // exclamation marks.
        const QString mine = "!!!!!" + key_ + "!!!!!";
        QTest::newRow("script") << "<script>location='" + loop + "/script'</script><svg><script>location='" + loop + "/svg'</script></svg>";
        // The first handler fires by itself, because the picture x fails to load; the second needs
        // the click.
        QTest::newRow("event handlers") << "<img src=x onerror=\"location='" + loop + "/onerror'\"><b onclick=\"location='" + loop + "/onclick'\">click</b>";
        QTest::newRow("javascript link") << "<a href=\"javascript:location='" + loop + "/js'\">js</a>";
        QTest::newRow("remote urls")
            << "<img src=\"" + loop + "/img.png\"><link rel=stylesheet href=\"" + loop + "/s.css\"><video src=\"" + loop
                   + "/v.mp4\" autoplay></video><p style=\"background:url(" + loop + "/bg.png)\">bg</p><style>@import url('"
                   + loop + "/i.css');</style><img srcset=\"" + loop + "/set.png 2x\">";
        QTest::newRow("svg") << "<svg width=200 height=60><image href=\"" + loop + "/svg.png\" width=10 height=10/><a href=\"" + loop
                                    + "/svga\"><text x=5 y=40>svg link</text></a><use href=\"" + outsideUrl + "#x\"/></svg>";
        QTest::newRow("data documents") << "<a href=\"data:text/html,<script>location='" + loop + "/data'</script>\">data</a>"
                                             "<iframe src=\"data:text/html,<img src='" + loop + "/frame.png'>\"></iframe>"
                                             "<object data=\"data:text/html,x\"></object><embed src=\"" + loop + "/embed\">";
        QTest::newRow("meta refresh") << "<meta http-equiv=\"refresh\" content=\"0;url=" + loop + "/refresh\">refresh";
        // With this base, relative.png would resolve to the listener's address, though the card's
        // image names no host.
        QTest::newRow("base") << "<base href=\"" + loop + "/\"><img src=\"relative.png\"><a href=\"rel\">rel</a>";
        QTest::newRow("links elsewhere") << "<a href=\"mailto:someone@example.com\">mail</a> <a href=\"x-hostile:launch\">launch</a> "
                                            "<a href=\"tel:123\">call</a> <a href=\"" + loop + "/link\">web</a> "
                                            "<a href=\"" + outsideUrl + "\">file</a> <a href=\"" + loop + "/blank\" target=\"_blank\">blank</a>";
        QTest::newRow("forms") << "<form action=\"" + loop + "/form\"><input name=q value=v><button type=submit>go</button>"
                                  "<input type=submit value=go2></form><form action=\"mailto:a@b.c\"><button>mail</button></form>";
        QTest::newRow("files outside the deck")
            << "<img src=\"" + outside_ + "\"><img src=\"" + assets_ + "/../../../secret.png\"><img src=\"" + outsideUrl
                   + "\"><audio src=\"" + outside_ + "\" autoplay muted></audio><img src=\"" + mine + "\">";
        QTest::newRow("tall") << QStringLiteral("<div style=\"display:flex;height:999999999999px\">a</div>");
        // This row and the next two weigh on time rather than on access: 40,000 characters in one
        // formula, 3,000 braced groups in a row, then 100,000 nested tags that are never closed.
        QTest::newRow("long formula") << "<tex>" + QStringLiteral("x+").repeated(20000) + "</tex>";
        QTest::newRow("heavy formula") << "<tex>" + QStringLiteral("\\underbrace{\\overbrace{x}^{a}}_{b}").repeated(3000) + "</tex>";
        QTest::newRow("deep markup") << QStringLiteral("<b>").repeated(100000) + "deep";
        QTest::newRow("text in a sound") << "to <audio src=\"" + mine + "\" autoplay muted><sup><i>speak</i></sup></audio>";
    }

    void reachesNothingOutside()
    {
        QFETCH(QString, card);
        // The window answers throughout: no turn of the event loop takes long.
        std::optional<UiBlockWatch> watch(std::in_place);

        show(card);
        clickEverything();
        QTest::qWait(500);  // a fetch, if one were made, has arrived
        const double longest = watch->longestMs();
        watch.reset();

        // Nothing accepts connections while a row runs, so one made at any moment since show()
        // would still be queued.
        QVERIFY(!listener_.hasPendingConnections());
        QCOMPARE(opener_.opened, QList<QUrl>());
        QVERIFY2(longest < 100, qPrintable(QStringLiteral("the window was busy for %1 ms").arg(longest)));
        // However tall the card claims to be, the view must not grow past the scroll area's
        // viewport.
        QVERIFY(view()->height() <= area_->viewport()->height());
        // Only the deck's own picture ever shows.
        const QStringList pictures = evaluate(QStringLiteral(
            "Array.from(document.images).filter(i => i.naturalWidth > 0).map(i => decodeURIComponent(i.src))")).toStringList();
        // The closing slash matters: without it a folder ending in 10 would pass for one ending in
        // 1. The sources were decoded in the page to match the readable form toString() gives.
        for (const QString &picture : pictures)
            QVERIFY2(picture.startsWith(QUrl::fromLocalFile(assets_).toString() + "/"), qPrintable(picture));

        // The page is still the viewer's own: the next card is drawn with its styles.
        show(QStringLiteral("<tex>\\frac{1}{2}</tex>"));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("getComputedStyle(document.querySelector('.katex')).fontFamily.includes('KaTeX')")),
                                  QVariant(true), 30000);
    }

    // Markup that got past the rules that write a face out still loads nothing but the
    // deck's own files: the profile's gate stands behind those rules.
    void theGateLetsOnlyTheDecksFilesThrough_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("otherShownFirst");  // its picture is in the page's memory already
        // The braces are placeholders, filled in by the test itself, because Qt Test builds the
        // rows before init() has made the paths they stand for.
        QTest::newRow("outside any deck") << QStringLiteral("{outside}") << false;
        QTest::newRow("up out of the assets folder") << QStringLiteral("{assets}/../../../secret.png") << false;
        QTest::newRow("a link in the assets folder") << QStringLiteral("{assets}/link.png") << false;
        QTest::newRow("another deck's asset") << QStringLiteral("{other}") << false;
        QTest::newRow("another deck's asset shown before") << QStringLiteral("{other}") << true;
    }

    void theGateLetsOnlyTheDecksFilesThrough()
    {
        QFETCH(QString, file);
        QFETCH(bool, otherShownFirst);
        // This path begins inside the deck's folder while its target lies outside, so comparing
        // path prefixes alone would let it through.
        QVERIFY(QFile::link(outside_, assets_ + "/link.png"));
        state_->sesD.treeManager.addDeck(Deck(QStringLiteral("Other")));
        const Item other = state_->sesD.treeManager.tree->list->at(1);
        state_->store.saveAsset(outside_, QString(32, QLatin1Char('6')), other);
        state_->store.writer().waitForIdle();
        // The store chooses the file names, so the asset is found as the folder's only regular
        // file. Links are left out, or link.png would make two; any count but one gives an empty
        // path.
        const auto storedIn = [](const QString &folder) {
            const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks);
            return files.size() == 1 ? files[0].filePath() : QString();
        };
        const QString own = storedIn(assets_);
        const QString otherAsset = storedIn(state_->store.assetsFolderOf(other));
        QVERIFY(!otherAsset.isEmpty());
        file.replace("{outside}", outside_).replace("{assets}", assets_).replace("{other}", otherAsset);
        const auto source = [](const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); };
        // Loads the other deck's picture while that deck is the viewed one, waits for the width of
        // 40 that proves it, then switches back. The probe must then be refused even though the
        // page has already held the picture. The inner own is a deck id and hides the path of the
        // same name.
        if (otherShownFirst) {
            const ItemId own = state_->sesD.viewedId;
            state_->sesD.viewedId = other.uniqueId();
            show("<img src=\"!!!!!" + QString(32, QLatin1Char('6')) + "!!!!!\">");
            QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("document.images[0].naturalWidth")).toInt(), 40, 20000);
            state_->sesD.viewedId = own;
            show(QStringLiteral("<i>own deck</i>"));
        }
        // Set straight into the page, as if the rules had let the pictures through.
        evaluate("document.body.innerHTML = '<img id=own src=\"" + source(own) + "\"><img id=probe src=\"" + source(file)
                 + "\">'; 0");
        // The control has to load first: it shows that pictures set this way do work, so a width
        // of 0 for the probe means refusal and not a broken page.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("document.getElementById('own').naturalWidth")).toInt(), 40, 20000);
        // An image counts as complete after a failed load too. Without this wait, a width of 0
        // could merely mean that the probe was still loading.
        QTRY_VERIFY(evaluate(QStringLiteral("document.getElementById('probe').complete")).toBool());
        QCOMPARE(evaluate(QStringLiteral("document.getElementById('probe').naturalWidth")).toInt(), 0);
    }
};

QUENNEL_GUI_TEST_MAIN(TestHostileCards)
#include "test_hostile_cards.moc"
