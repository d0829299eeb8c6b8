/*
 * Works the Export and Import panels by mouse and keyboard, first against a real exchange process
 * and then against a fake server that records its requests. Each test calls open() with the
 * configuration of its own exchange, which builds the browser, the sharing services and the window
 * in that order, since each is built on the one before. The panels keep their picks and results in
 * the session data, so the tests read them there and compare them with what the widgets show.
 * Network work ends later, so its results are awaited through signals or polled.
 */
#include "gui/deck_list_model.h"
#include "gui/deck_list_view.h"
#include "gui/editing_panel.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/status_line.h"
#include "sharing_test.h"
#include "support/quennel_gui_test.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>

class TestSharingPanels : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    ContentServices content_;
    QNetworkAccessManager browserNetwork_;
    std::unique_ptr<Browser> browser_;
    std::unique_ptr<SharingServices> sharing_;
    std::unique_ptr<MyApp> window_;

    SessionData &sesD() { return state_->sesD; }
    // Null when no panel is open, and also when the open one is of another type. results() and
    // search() use it unchecked, so a test calls them after opening a panel.
    EditingPanel *panel() { return qobject_cast<EditingPanel *>(sesD().openPanel.data()); }
    QListView *results() { return panel()->findChild<QListView *>(QStringLiteral("searchResults")); }

    // The server must be running already, because its address is part of the configuration. init()
    // leaves the window out for that reason.
    void open(const OAuthConfig &config)
    {
        browser_ = std::make_unique<Browser>(browserNetwork_);
        sharing_ = std::make_unique<SharingServices>(config, state_->store, browser_->launcher());
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        window_->resize(1300, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
    }

    void trigger(const char *action) { window_->findChild<QAction *>(QLatin1String(action))->trigger(); }

    void press(const char *button)
    {
        // A failed check here leaves this helper and marks the test as failed, but the calling
        // test runs on to its next line.
        QVERIFY(panel());
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QLatin1String(button)), Qt::LeftButton);
    }

    void pressResult(int row)
    {
        // Item views take mouse events on their viewport, and visualRect() is in the viewport's
        // coordinates, so the centre of the row can be used as it is.
        QTest::mouseClick(results()->viewport(), Qt::LeftButton, {}, results()->visualRect(results()->model()->index(row, 0)).center());
    }

    QColor resultColour(int row)
    {
        // One pixel near the top left of the row stands for its background. It is read from a
        // fresh grab, so a caller that has just clicked polls until the repaint has come.
        const QRect rect = results()->visualRect(results()->model()->index(row, 0));
        return results()->viewport()->grab().toImage().pixelColor(rect.left() + 30, rect.top() + 8);
    }

    QStringList topLevelNames()
    {
        QStringList names;
        for (const Item &item : *sesD().treeManager.tree->list)
            names.append(item.deck()->name);
        return names;
    }

    QString status() { return window_->findChild<QLabel *>(QStringLiteral("statusText"))->text(); }

    void search(const QString &query)
    {
        auto *field = panel()->findChild<QLineEdit *>(QStringLiteral("queryField"));
        // With the old text selected, the first key replaces it. Real key events are sent, so the
        // panel sees edits as it would from a user.
        field->selectAll();
        QTest::keyClicks(field, query);
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
    }

    void cleanup()
    {
        window_.reset();
        sharing_.reset();
        state_.reset();
    }

    // Publish through the Export panel, find the decks in the Import panel and
    // import them with their files, as a user of the program would.
    void publishSearchAndImport()
    {
        ExchangeProcess exchange;
        QVERIFY(exchange.start());
        open(exchange.config());
        // Adds a deck with one card for each file, the card's front naming the file by its key.
        // Keys start at 1 in both decks, so the same key stands for different pictures, and a
        // mix-up between deck folders would show in the final comparison.
        const auto add = [this](const QString &name, QList<QByteArray> files) {
            sesD().treeManager.addDeck(Deck(name));
            const Item top = sesD().treeManager.tree->list->back();
            for (int i = 0; i < files.size(); ++i) {
                const QString source = dir_->filePath(QStringLiteral("%1-%2.png").arg(name.size()).arg(i));
                writeFile(source, files[i]);
                sesD().treeManager.tryAddCard(QNCard("<img src=\"!!!!!" + assetKey(i + 1).toLatin1() + "!!!!!\">", "b"),
                                              top.uniqueId(), {source}, {assetKey(i + 1)});
            }
            // The source files are named by the length of the deck's name, and both names have 13
            // characters: the second deck writes its picture over "13-0.png" of the first. The
            // first copy has to be finished by then.
            state_->store.writer().waitForIdle();
            return top;
        };
        const Item verbs = add(QStringLiteral("Spanish verbs"), {"first picture", "second picture"});
        const Item nouns = add(QStringLiteral("Spanish nouns"), {"a noun picture"});
        window_->home()->rebuild();

        // One spy covers both publications, so the count goes from 1 to 2, the second arriving
        // after the panel has closed.
        QSignalSpy published(&sharing_->client(), &ExchangeClient::published);
        sesD().selectedId = verbs.uniqueId();
        trigger("exportAction");
        press("confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 30000);
        QCOMPARE(status(), QStringLiteral("Published Spanish verbs"));
        QCOMPARE(browser_->opened.size(), 1);
        QTRY_VERIFY(browser_->pageEnded);
        QCOMPARE(browser_->page, successPage);
        sesD().selectedId = nouns.uniqueId();
        press("confirmButton");  // signed in for the run: no browser this time
        // Text planted in the shared command state, to see that closing the panel clears it.
        window_->home()->commands().state.topDeckNameController = QStringLiteral("typed");
        press("cancelButton");  // "Exit" at once: the publication goes on
        QVERIFY(!panel());
        QVERIFY(window_->home()->commands().state.topDeckNameController.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, 30000);
        QCOMPARE(browser_->opened.size(), 1);

        trigger("importAction");
        QVERIFY(panel());
        // The blanks around the word and its small first letter must not keep the two decks from
        // being found.
        search(QStringLiteral("  spanish "));
        QTRY_COMPARE_WITH_TIMEOUT(sesD().searchResults.size(), 2, 10000);
        const QList<DeckAlias> found = sesD().searchResults;
        // Picked from the bottom up on purpose: the picks keep the order of the clicks, {1, 0},
        // and the decks must be added in that order, not in the order of the list.
        pressResult(1);
        pressResult(0);
        QCOMPARE(sesD().pickedResults, (QList<int>{1, 0}));

        QSignalSpy saved(&sharing_->client(), &ExchangeClient::assetsSaved);
        const QStringList before = topLevelNames();
        // The pointer is held across the whole import, which works because the panel stays open
        // and keeps its button.
        auto *import = panel()->findChild<QAbstractButton *>(QStringLiteral("confirmButton"));
        press("confirmButton");
        press("confirmButton");  // a double press: an import under way takes no second one
        QVERIFY(!import->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(topLevelNames(), (before + QStringList{found[1].name, found[0].name}), 20000);
        QVERIFY(import->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
        QCOMPARE(status(), QStringLiteral("Imported 2 decks, 3 files"));
        QVERIFY(panel());  // the panel stays open

        press("confirmButton");  // the same picks again: the same decks again
        // Two imports of two decks make four new ones. The second pair starts two places after the
        // old decks, hence mid(before.size() + 2) below.
        QTRY_COMPARE_WITH_TIMEOUT(topLevelNames().size(), before.size() + 4, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);
        QCOMPARE(topLevelNames().mid(before.size() + 2), (QStringList{found[1].name, found[0].name}));

        // Every imported card's picture resolves to the published file, in its own deck's folder.
        const QHash<QString, QList<QByteArray>> published_files{
            {QStringLiteral("Spanish verbs"), {"first picture", "second picture"}},
            {QStringLiteral("Spanish nouns"), {"a noun picture"}}};
        QSet<QString> folders;
        for (qsizetype i = before.size(); i < topLevelNames().size(); ++i) {
            const Item top = sesD().treeManager.tree->list->at(i);
            const QString assets = state_->store.assetsFolderOf(top);
            folders.insert(assets);
            const QList<QByteArray> files = published_files.value(top.deck()->name);
            QCOMPARE(qsizetype(top.deck()->list->size()), files.size());
            // File k was added under key k + 1, so looking up that key in the imported deck's own
            // folder must give back the same bytes.
            for (qsizetype k = 0; k < files.size(); ++k)
                QCOMPARE(readFile(SaveNLoad::findAsset(assets, assetKey(int(k) + 1))), files[k]);
        }
        QCOMPARE(folders.size(), 4);  // an imported-twice deck gets a folder of its own
        QVERIFY(exchange.stop());
    }

    // The search panel against a stand-in exchange that records what it is asked.
    void searchPanel()
    {
        FakeServer server;
        // The server echoes the query in the names, so "decks" brings back decks0, decks1 and
        // decks2, while "short" brings back the single short0. The shorter list is what puts an
        // earlier pick out of range later on.
        server.answer = [](const FakeServer::Request &request) {
            const QByteArray query = request.body;
            QByteArray list = "[";
            for (int i = 0; i < (query == "short" ? 1 : 3); ++i)
                list += (i ? "," : "") + QByteArray("{\"id\":\"x\",\"serverId\":") + QByteArray::number(i + 1) +
                        ",\"name\":\"" + query + QByteArray::number(i) + "\"}";
            return FakeServer::Answer{200, list + "]"};
        };
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUENNEL_EXCHANGE_URL"), server.base);
        open(OAuthConfig::load(environment, {}).value());
        // A stale pick, planted so that the check below proves that opening the panel clears it.
        sesD().pickedResults = {5};
        // The empty collection offers "Import Deck", which opens the same panel.
        QTest::mouseClick(window_->findChild<QAbstractButton *>(QStringLiteral("emptyImportDeckButton")), Qt::LeftButton);
        QVERIFY(panel());
        QVERIFY(sesD().pickedResults.isEmpty());

        auto *field = panel()->findChild<QLineEdit *>(QStringLiteral("queryField"));
        QCOMPARE(window_->focusWidget(), field);  // typing goes straight to the query
        for (const char c : QByteArray("decks")) {  // one burst: one search, for the whole text
            QTest::keyClick(field, c);
            QTest::qWait(100);
        }
        // The last key was followed by 100 ms in the loop and gets 200 ms more here. Nothing may
        // have been sent after these 300 ms; the one request comes later, within the time
        // QTRY_COMPARE allows.
        QTest::qWait(200);
        QVERIFY(server.requests.isEmpty());
        QTRY_COMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].body, QByteArray("decks"));
        QTRY_COMPARE(results()->model()->rowCount(), 3);

        const QColor base = QColor::fromRgba(state_->globals.theme.base1);
        const QColor highlight = QColor::fromRgba(state_->globals.theme.highlight);
        pressResult(0);
        pressResult(2);
        QCOMPARE(sesD().pickedResults, (QList<int>{0, 2}));
        QTRY_COMPARE(resultColour(0), highlight);
        pressResult(0);
        QCOMPARE(sesD().pickedResults, QList<int>{2});
        QTRY_COMPARE(resultColour(0), base);
        // Row 2 is checked without waiting, since it was picked before row 0 was released and the
        // repaint of row 0 has just been seen.
        QCOMPARE(resultColour(2), highlight);

        search(QStringLiteral("short"));  // picks are positions: position 2 stays picked
        QTRY_COMPARE(results()->model()->rowCount(), 1);
        QCOMPARE(sesD().pickedResults, QList<int>{2});
        press("confirmButton");  // a pick beyond the results is passed over: nothing to import
        QTest::qWait(300);
        // The two requests are the searches for "decks" and "short"; an import would have added a
        // third. The later checks compare with the same number.
        QCOMPARE(server.requests.size(), 2);

        search(QStringLiteral("   "));  // blanks ask nothing and empty the list
        QTRY_COMPARE(results()->model()->rowCount(), 0);
        QTest::qWait(200);
        QCOMPARE(server.requests.size(), 2);

        search(QStringLiteral("late"));
        press("cancelButton");  // closed before the pause ends: nothing is sent
        // Longer than the pause before a search is sent, so a timer that outlived the panel would
        // have shown itself by now.
        QTest::qWait(600);
        QCOMPARE(server.requests.size(), 2);

        trigger("importAction");  // reopened: empty field, empty list, nothing picked
        QVERIFY(panel()->findChild<QLineEdit *>(QStringLiteral("queryField"))->text().isEmpty());
        QCOMPARE(results()->model()->rowCount(), 0);
        QVERIFY(sesD().pickedResults.isEmpty());
    }

    void failuresReachTheStatusLine()
    {
        FakeServer server;
        // The status is 200 although the body cannot be parsed, so the failure has to come from
        // reading the answer and not from the HTTP code.
        server.answer = [](const FakeServer::Request &) { return FakeServer::Answer{200, "not json"}; };
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUENNEL_EXCHANGE_URL"), server.base);
        open(OAuthConfig::load(environment, {}).value());

        sesD().searchResults = {};
        trigger("importAction");
        search(QStringLiteral("anything"));
        QTRY_VERIFY(status().startsWith(QStringLiteral("Search failed: ")));
        press("cancelButton");

        sesD().treeManager.addDeck(Deck(QStringLiteral("Top")));
        sesD().treeManager.tryAddCard(QNCard("f", "b"), sesD().treeManager.tree->list->back().uniqueId(), {}, {});
        // The selection is the card inside the deck and not the deck itself, which is the case
        // Export has to refuse.
        sesD().selectedId = sesD().treeManager.tree->list->back().deck()->list->front().uniqueId();
        trigger("exportAction");
        press("confirmButton");  // a card is not published, and the user is told
        QVERIFY(status().contains(QStringLiteral("Nothing was published")));
        // Refused before any sign-in: the browser was not opened.
        QCOMPARE(browser_->opened.size(), 0);
    }
};

QUENNEL_GUI_TEST_MAIN(TestSharingPanels)
#include "test_sharing_panels.moc"
