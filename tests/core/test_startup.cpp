/*
 * Starts an AppState on a temporary folder that was given chosen settings, a deck or stray entries
 * beforehand, then checks three things: the values that reached the globals and the scheduler, the
 * problems reported, and what is left on disk. Most tests are table driven: a _data slot lists the
 * folder's starting state and the expected outcome, and the slot of the same name runs once per
 * row. Files are written through the store's writer, so a test waits for it to be idle before it
 * reads a file back. Where settings are refused, the tests expect all the defaults together with
 * one problem, and the refused file unchanged.
 */
#include "core/records/deck.h"
#include "gui/session/app_state.h"
#include "support/quennel_test.h"

#include <sys/stat.h>
#include <unistd.h>

class TestStartup : public QObject {
    Q_OBJECT

    ManualClock clock_;

private Q_SLOTS:
    // Empty settings mean that no file is made. The button count shows which settings won: slider
    // 0.0 gives 2 and slider 1.0 gives 3, while 4 is the default and so marks a missing or refused
    // file.
    void startUpReadsSettingsIntoGlobals_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("frontOnBack");
        QTest::addColumn<int>("problems");
        // This tail starts with a comma and closes the object, so each row supplies only the
        // opening. It sets frontOnBack to true, the opposite of the default, which lets that
        // column tell a loaded file from a refused one.
        const QByteArray rest = R"(,"forwardButton":true,"frontOnBack":true,"cardsDown":false,"totalCards":true})";
        QTest::newRow("no file") << QByteArray() << 4 << false << 0;
        QTest::newRow("slider 0.0") << R"({"theme":"original","sliderPos":0.0)" + rest << 2 << true << 0;
        QTest::newRow("slider 1.0") << R"({"theme":"original","sliderPos":1.0)" + rest << 3 << true << 0;
        // The slider and frontOnBack are valid here and would give 2 and true. Expecting 4 and
        // false shows that one bad key discards the whole file, not just that key.
        QTest::newRow("unknown theme") << R"({"theme":"neon","sliderPos":0.0)" + rest << 4 << false << 1;
        QTest::newRow("slider out of range") << R"({"theme":"original","sliderPos":7.0)" + rest << 4 << false << 1;
    }

    void startUpReadsSettingsIntoGlobals()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, buttons);
        QFETCH(bool, frontOnBack);
        QFETCH(int, problems);
        const QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/settings.json");
        // In the "no file" row nothing is written, and the comparison after start-up then expects
        // readFile to give empty bytes for the absent file.
        if (!settings.isEmpty())
            writeFile(path, settings);
        auto state = std::make_unique<AppState>(dir.path(), clock_);
        QCOMPARE(state->globals.difficultyButtons, buttons);
        QCOMPARE(state->globals.frontOnBack, frontOnBack);
        QCOMPARE(state->globals.theme, originalTheme());
        QCOMPARE(state->problems.size(), problems);
        QCOMPARE(state->sesD.selectedId, ItemId::none());
        QVERIFY(state->sesD.treeManager.tree);
        // Without this wait an unwanted write could still be under way, and the comparison below
        // would pass too early.
        state->store.writer().waitForIdle();
        QCOMPARE(readFile(path), settings);  // start-up never writes the settings

        // An explicit save does write the file, in the refused rows too. There the text "neon"
        // must have given way to "original", the theme that start-up fell back to.
        state->globals.cardsDown = true;
        saveGlobalSettings(state->globals, state->store);
        state->store.writer().waitForIdle();
        const auto saved = SettingsData::fromJson(readFile(path));
        QVERIFY(saved.ok());
        QCOMPARE(saved.value().theme, QStringLiteral("original"));
        QVERIFY(saved.value().cardsDown);
    }

    // Fitted weights in the settings are what answers use; unusable ones are reported,
    // the file kept and the defaults used.
    void startUpUsesFittedWeights_data()
    {
        // A usable list has exactly 21 numbers, indexed 0 to 20. The bad rows differ from the
        // fitted one only at index 20, which is absent, 0.95 or null, so the other twenty cannot
        // be the cause of a refusal.
        QTest::addColumn<QByteArray>("weights");
        QTest::addColumn<bool>("used");
        QTest::newRow("fitted") << QByteArray("0.4,1.2,2.3,8.3,6.4,0.83,3.0,0.01,1.9,0.17,0.8,1.5,0.06,0.26,1.6,0.6,1.9,0.5,0.09,0.07,0.15") << true;
        QTest::newRow("20 numbers") << QByteArray("0.4,1.2,2.3,8.3,6.4,0.83,3.0,0.01,1.9,0.17,0.8,1.5,0.06,0.26,1.6,0.6,1.9,0.5,0.09,0.07") << false;
        QTest::newRow("outside its bounds") << QByteArray("0.4,1.2,2.3,8.3,6.4,0.83,3.0,0.01,1.9,0.17,0.8,1.5,0.06,0.26,1.6,0.6,1.9,0.5,0.09,0.07,0.95") << false;
        QTest::newRow("not a number") << QByteArray("0.4,1.2,2.3,8.3,6.4,0.83,3.0,0.01,1.9,0.17,0.8,1.5,0.06,0.26,1.6,0.6,1.9,0.5,0.09,0.07,null") << false;
    }

    void startUpUsesFittedWeights()
    {
        QFETCH(QByteArray, weights);
        QFETCH(bool, used);
        const QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/settings.json");
        // The weights are spliced in as raw text between the brackets. Even the row with null
        // stays valid JSON, so it is the check of the values that has to refuse it, not the
        // parser.
        const QByteArray settings = R"({"theme":"original","sliderPos":1.0,"forwardButton":false,"frontOnBack":true,)"
                                    R"("cardsDown":false,"totalCards":false,"fsrsWeights":[)" + weights + "]}";
        writeFile(path, settings);
        auto state = std::make_unique<AppState>(dir.path(), clock_);
        const Fsrs::Parameters &parameters = state->sesD.treeManager.fsrsParameters();
        // Exact comparison works because the text 0.4 and the literal 0.4 become the same double.
        // The first weight is 0.4 in every row, so finding it in a refused row would mean that
        // part of the list was taken.
        QCOMPARE(parameters.w[0] == 0.4, used);
        if (used) {
            QCOMPARE(parameters.w[20], 0.15);
            QVERIFY(state->problems.isEmpty());
        } else {
            // The whole array is compared, so a mix of fitted and default weights fails as well.
            QCOMPARE(parameters.w, Fsrs::defaultWeights);
            QCOMPARE(state->problems.size(), 1);
            QVERIFY2(state->problems.first().describe().contains(QLatin1String("fsrsWeights")),
                     qPrintable(state->problems.first().describe()));
        }
        state->store.writer().waitForIdle();
        QCOMPARE(readFile(path), settings);
    }

    // The retention and longest interval reach the scheduler, its weights kept; a value it
    // could not use gives the defaults and a message, and the file stays as it was.
    void schedulingSettingsReachTheScheduler_data()
    {
        // The keys column is text added behind the last fixed key, which is why a filled one
        // starts with a comma. The first row gives no keys and so states the defaults, 0.9 and
        // 36500 days, which the refused rows expect again.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<double>("retention");
        QTest::addColumn<int>("longest");
        QTest::addColumn<QString>("problem");
        QTest::newRow("none") << QByteArray() << 0.9 << 36500 << QString();
        QTest::newRow("set") << QByteArray(R"(,"desiredRetention":0.85,"maximumInterval":365)") << 0.85 << 365 << QString();
        // Both ends of each range are allowed: 0.7 and 0.97 for the retention, 1 and 36500 for the
        // interval. The refused rows lie just beyond them, at 0.69, 0.98, 0 and 36501.
        QTest::newRow("lowest and shortest") << QByteArray(R"(,"desiredRetention":0.7,"maximumInterval":1)") << 0.7 << 1 << QString();
        QTest::newRow("highest") << QByteArray(R"(,"desiredRetention":0.97,"maximumInterval":36500)") << 0.97 << 36500 << QString();
        const QString retention = QStringLiteral("settings.json: \"desiredRetention\" must be a number from 0.70 to 0.97; using the default settings");
        const QString longest = QStringLiteral("settings.json: \"maximumInterval\" must be a whole number of days from 1 to 36500; using the default settings");
        QTest::newRow("retention too low") << QByteArray(R"(,"desiredRetention":0.69)") << 0.9 << 36500 << retention;
        QTest::newRow("retention too high") << QByteArray(R"(,"desiredRetention":0.98)") << 0.9 << 36500 << retention;
        QTest::newRow("retention as a percentage") << QByteArray(R"(,"desiredRetention":90)") << 0.9 << 36500 << retention;
        QTest::newRow("retention as text") << QByteArray(R"(,"desiredRetention":"0.9")") << 0.9 << 36500 << retention;
        QTest::newRow("no interval") << QByteArray(R"(,"maximumInterval":0)") << 0.9 << 36500 << longest;
        QTest::newRow("interval too long") << QByteArray(R"(,"maximumInterval":36501)") << 0.9 << 36500 << longest;
        QTest::newRow("fractional interval") << QByteArray(R"(,"maximumInterval":30.5)") << 0.9 << 36500 << longest;
        // A null is refused with a message, unlike a key that is left out, which quietly takes the
        // default.
        QTest::newRow("interval null") << QByteArray(R"(,"maximumInterval":null)") << 0.9 << 36500 << longest;
    }

    void schedulingSettingsReachTheScheduler()
    {
        QFETCH(QByteArray, keys);
        QFETCH(double, retention);
        QFETCH(int, longest);
        QFETCH(QString, problem);
        const QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/settings.json");
        // spacedScheduling is true here but false in the defaults, so after start-up it tells
        // whether the file as a whole was accepted.
        const QByteArray settings = R"({"theme":"original","sliderPos":0.0,"forwardButton":false,"frontOnBack":false,)"
                                    R"("cardsDown":false,"totalCards":false,"spacedScheduling":true)" + keys + '}';
        writeFile(path, settings);
        AppState state(dir.path(), clock_);
        const Fsrs::Parameters &parameters = state.sesD.treeManager.fsrsParameters();
        QCOMPARE(parameters.desiredRetention, retention);
        QCOMPARE(parameters.maximumInterval, longest);
        QCOMPARE(state.globals.desiredRetention, retention);
        QCOMPARE(state.globals.maximumInterval, longest);
        QCOMPARE(parameters.w, Fsrs::defaultWeights);
        // first() must not be called on an empty list, so no problem is turned into an empty
        // string, which is also what the good rows expect.
        QCOMPARE(state.problems.isEmpty() ? QString() : state.problems.first().describe(), problem);
        QCOMPARE(state.globals.spacedScheduling, problem.isEmpty());  // the defaults, not half the file
        state.store.writer().waitForIdle();
        QCOMPARE(readFile(path), settings);

        // A refused row ends here with its file untouched. The accepted ones go on to save, which
        // shows that both values survive the way from the file to the globals and back.
        if (!problem.isEmpty())
            return;
        saveGlobalSettings(state.globals, state.store);
        state.store.writer().waitForIdle();
        const SettingsData saved = SettingsData::fromJson(readFile(path)).value();
        QCOMPARE(saved.desiredRetention, retention);
        QCOMPARE(saved.maximumInterval, longest);
    }

    void startUpRemovesOnlyLeftoversOfOurOwnMaking_data()
    {
        // The entry is a path below the application folder, and the type says how it is made. The
        // first group of rows must vanish at start-up. The second holds near misses, each
        // differing from a leftover in its place, its kind or the form of its name.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("removed");
        const QString uuid = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
        const QString deck = QStringLiteral("saves/deck_D_data/");
        const QString assets = deck + QStringLiteral("assets/");
        const QString key(32, QLatin1Char('4'));
        QTest::newRow("settings temporary") << ".part-" + uuid << "file" << true;
        QTest::newRow("content temporary") << deck + ".part-" + uuid << "file" << true;
        QTest::newRow("asset temporary") << assets + ".part-" + uuid << "file" << true;
        // The older form is the name of the target file, a dot and six letters or digits. The
        // suffixes "bak" with three characters and "backup1" with seven do not fit it, so those
        // files stay.
        QTest::newRow("older settings temporary") << "settings.json.q1W2e3" << "file" << true;
        QTest::newRow("older content temporary") << deck + "content.json.Ab3xYz" << "file" << true;
        QTest::newRow("removed deck") << "saves/.removed-" + uuid << "folder" << true;
        QTest::newRow("removed deck that is a link") << "saves/.removed-" + uuid << "link" << true;

        // The temporary name must begin the file name. Here it follows a 32-character key and a
        // dash, which is how a stored asset is named, so this is a picture of the user's.
        QTest::newRow("asset named like a temporary") << assets + key + "-.part-" + uuid << "file" << false;
        QTest::newRow("asset named like an older temporary") << assets + "content.json.Ab3xYz" << "file" << false;
        QTest::newRow("user's part file") << assets + ".part-notes" << "file" << false;
        QTest::newRow("user's backup") << deck + "content.json.bak" << "file" << false;
        QTest::newRow("user's longer backup") << "settings.json.backup1" << "file" << false;
        // Place counts as much as name: a content.json leftover belongs in a deck folder, not
        // beside the settings, and a removed deck belongs directly in saves, not inside another
        // deck.
        QTest::newRow("content name beside the settings") << "content.json.Ab3xYz" << "file" << false;
        QTest::newRow("user's removed folder") << "saves/.removed-old" << "folder" << false;
        QTest::newRow("removed name inside a deck") << deck + ".removed-" + uuid << "folder" << false;
        QTest::newRow("folder named like a temporary") << deck + ".part-" + uuid << "folder" << false;
    }

    void startUpRemovesOnlyLeftoversOfOurOwnMaking()
    {
        QFETCH(QString, entry);
        QFETCH(QString, type);
        QFETCH(bool, removed);
        const QTemporaryDir dir;
        const QTemporaryDir outside;  // what a link points to must never change
        const QString kept = outside.filePath(QStringLiteral("kept.txt"));
        writeFile(kept, "kept");
        const QString content = dir.filePath(QStringLiteral("saves/deck_D_data/content.json"));
        const QByteArray deck = Item(std::make_shared<Deck>(QStringLiteral("D"))).toJson();
        writeFile(content, deck);
        const QString path = dir.filePath(entry);
        if (type == QLatin1String("file")) {
            writeFile(path, "left");
        } else if (type == QLatin1String("folder")) {
            // The folder gets a nested file and a link leading outside, so removing it has to go
            // through its contents and delete the link itself, not the file behind it.
            writeFile(path + QStringLiteral("/assets/a.png"), "left");
            QVERIFY(QFile::link(kept, path + QStringLiteral("/assets/link.txt")));
        } else {
            // Making a link needs an existing parent folder. The deck written above has already
            // brought saves into being.
            QVERIFY(QFile::link(outside.path(), path));
        }

        auto state = std::make_unique<AppState>(dir.path(), clock_);
        state->store.writer().waitForIdle();
        // Clean-up is silent: neither a removed leftover nor a spared file counts as a problem.
        // The tree must hold just the one deck, so no spared entry is loaded as another.
        QVERIFY(state->problems.isEmpty());
        QCOMPARE(state->sesD.treeManager.tree->list->size(), size_t(1));
        // exists() follows links and is false for one whose target is gone. Asking isSymLink()
        // first makes a link that is still there count as present either way.
        QCOMPARE(QFileInfo(path).isSymLink() || QFileInfo::exists(path), !removed);
        QCOMPARE(readFile(content), deck);
        QCOMPARE(readFile(kept), QByteArray("kept"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.txt")});
    }

    // Neither is ever opened: start-up would wait on the pipe for a writer that never comes.
    void settingsThatAreNoFileAreReportedWithoutWaiting_data()
    {
        // For a link the message describes what it leads to, a device, and not the link. The
        // second row leads to /dev/zero, which has no end, so reading it through would not finish.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "pipe" << "settings.json: it is a named pipe, not a file; using the default settings";
        QTest::newRow("link to a device") << "device" << "settings.json: it is a device, not a file; using the default settings";
    }

    void settingsThatAreNoFileAreReportedWithoutWaiting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/settings.json"));
        // Both calls return 0 on success, so one comparison checks whichever was made. They take a
        // path in the file system's own encoding, hence encodeName above.
        QCOMPARE(kind == "pipe" ? mkfifo(path.constData(), 0600) : symlink("/dev/zero", path.constData()), 0);
        AppState state(dir.path(), clock_);
        QCOMPARE(state.problems.size(), 1);
        QCOMPARE(state.problems[0].describe(), reason);
        QCOMPARE(state.globals.difficultyButtons, 4);
    }
};

// A Q_OBJECT class defined in a source file needs its generated meta-object code included in that
// same file, below the class.
QUENNEL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
