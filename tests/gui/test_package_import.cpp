/*
 * Runs the import command against a real package and a broken one, in a window built over a
 * temporary directory. start() makes the state, then the sharing services on its store, then the
 * window on both, and restart() does this again over the same directory, so what a test sees
 * afterwards was read from disk. The results are judged by the message of the command's finished
 * signal, the names of the top-level decks and a listing of the saves folder taken before and
 * after.
 */
#include "gui/deck_list_model.h"
#include "gui/deck_list_view.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/package_import_command.h"
#include "gui/session/app_state.h"
#include "gui/status_line.h"
#include "support/quennel_gui_test.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>

// Tools › Import File… in the real window: a package read beside the window and added
// whole, a bad file refused with its reason, a window closed while a read runs.
class TestPackageImport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    ContentServices content_;
    std::unique_ptr<SharingServices> sharing_;
    std::unique_ptr<MyApp> window_;

    static QString fixture() { return QStringLiteral(FIXTURES "/anki-apkg-export.apkg"); }
    QString saves() const { return dir_->path() + QStringLiteral("/saves"); }
    QStringList savesEntries() const { return QDir(saves()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    PackageImportCommand &command() { return window_->home()->packageImport(); }
    QStringList topNames() const
    {
        QStringList names;
        for (const Item &item : *state_->sesD.treeManager.tree->list)
            names.append(item.deck() ? item.deck()->name : QString());
        return names;
    }

    void start()
    {
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        sharing_ = localSharing(state_->store);
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        window_->resize(1300, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void restart()
    {
        // Writes still queued must reach the disk first, or the new AppState would load a
        // half-saved collection. The window goes before the state because it was built on a
        // reference to it.
        state_->store.writer().waitForIdle();
        window_.reset();
        state_.reset();
        start();
    }

    QString importAndWait(const QString &path)
    {
        // The spy is connected before the import starts, so an early end is counted too. One end
        // gives back its message; two would give "2 ends", which none of the expected beginnings
        // match, so a second import fails the test that called this.
        QSignalSpy finished(&command(), &PackageImportCommand::finished);
        command().importFile(path);
        command().importFile(path);  // a second press while the first runs
        if (!finished.wait(60000))
            return QStringLiteral("no end");
        QTest::qWait(200);  // a second import would end by now
        return finished.size() == 1 ? finished.first().first().toString() : QStringLiteral("%1 ends").arg(finished.size());
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        start();
    }

    void cleanup()
    {
        window_.reset();
        state_.reset();
    }

    void importsAPackageOnce()
    {
        QVERIFY(window_->findChild<QAction *>(QStringLiteral("importFileAction")));
        const QString message = importAndWait(fixture());
        QVERIFY2(message.startsWith(QStringLiteral("Imported anki-apkg-export.apkg: 1 deck, 2 cards, 1 file")), qPrintable(message));
        QCOMPARE(topNames(), QStringList{QStringLiteral("Fixture deck")});
        QVERIFY(window_->home()->statusLine()->messages().contains(message));
        // What has no place in cards here is told once, in the summary.
        auto *summary = window_->findChild<QMessageBox *>(QStringLiteral("importSummary"));
        QVERIFY(summary);
        QVERIFY2(summary->informativeText().contains(QStringLiteral("1 note had tags")), qPrintable(summary->informativeText()));
        restart();
        QCOMPARE(topNames(), QStringList{QStringLiteral("Fixture deck")});
        const Item top = state_->sesD.treeManager.tree->list->front();
        QCOMPARE(QDir(state_->store.assetsFolderOf(top)).entryList(QDir::Files).size(), 1);
    }

    void badFileSaysWhy()
    {
        const QString bad = dir_->filePath(QStringLiteral("notes.apkg"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a package at all");
        file.close();
        // The bad file lies beside the saves folder and not in it, so it does not disturb this
        // listing. Hidden entries are listed as well, so a leftover under a dotted name would show
        // up.
        const QStringList before = savesEntries();
        const QString message = importAndWait(bad);
        QVERIFY2(message.startsWith(QStringLiteral("Could not import")), qPrintable(message));
        QVERIFY(topNames().isEmpty());
        QCOMPARE(savesEntries(), before);
    }

    // The read stops, and what it wrote goes with it.
    void closingWhileReadingLeavesNothing()
    {
        const QStringList before = savesEntries();
        command().importFile(fixture());
        // No event loop runs between the start and this check, so the window is destroyed with the
        // read under way.
        QVERIFY(command().busy());
        window_.reset();
        // Compared with no wait in between: whatever the read had written must be gone by the time
        // the window's destructor returns.
        QCOMPARE(savesEntries(), before);
        restart();
        QVERIFY(topNames().isEmpty());
    }
};

QUENNEL_GUI_TEST_MAIN(TestPackageImport)
#include "test_package_import.moc"
