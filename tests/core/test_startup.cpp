#include "app_state.h"
#include "quennel_test.h"

#include <sys/stat.h>
#include <unistd.h>

class TestStartup : public QObject {
    Q_OBJECT

    ManualClock clock_;

private Q_SLOTS:
    void startUpReadsSettingsIntoGlobals_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("frontOnBack");
        QTest::addColumn<int>("problems");
        const QByteArray rest = R"(,"forwardButton":true,"frontOnBack":true,"cardsDown":false,"totalCards":true})";
        QTest::newRow("no file") << QByteArray() << 4 << false << 0;
        QTest::newRow("slider 0.0") << R"({"theme":"original","sliderPos":0.0)" + rest << 2 << true << 0;
        QTest::newRow("slider 1.0") << R"({"theme":"original","sliderPos":1.0)" + rest << 3 << true << 0;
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
        if (!settings.isEmpty())
            writeFile(path, settings);
        auto state = std::make_unique<AppState>(dir.path(), clock_);
        QCOMPARE(state->globals.difficultyButtons, buttons);
        QCOMPARE(state->globals.frontOnBack, frontOnBack);
        QCOMPARE(state->globals.theme, originalTheme());
        QCOMPARE(state->problems.size(), problems);
        QCOMPARE(state->sesD.selectedId, ItemId::none());
        QVERIFY(state->sesD.treeManager.tree);
        state->store.writer().waitForIdle();
        QCOMPARE(readFile(path), settings);  // start-up never writes the settings

        state->globals.cardsDown = true;
        saveGlobalSettings(state->globals, state->store);
        state->store.writer().waitForIdle();
        const auto saved = SettingsData::fromJson(readFile(path));
        QVERIFY(saved.ok());
        QCOMPARE(saved.value().theme, QStringLiteral("original"));
        QVERIFY(saved.value().cardsDown);
    }

    // Neither is ever opened: start-up would wait on the pipe for a writer that never comes.
    void settingsThatAreNoFileAreReportedWithoutWaiting_data()
    {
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
        QCOMPARE(kind == "pipe" ? mkfifo(path.constData(), 0600) : symlink("/dev/zero", path.constData()), 0);
        AppState state(dir.path(), clock_);
        QCOMPARE(state.problems.size(), 1);
        QCOMPARE(state.problems[0].describe(), reason);
        QCOMPARE(state.globals.difficultyButtons, 4);
    }
};

QUENNEL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
