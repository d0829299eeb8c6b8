/*
 * Runs the application state on a temporary folder and checks what becomes of due times and
 * spaced-repetition memory once a run ends and another starts. The usual path is to write the
 * settings, build an AppState, add and study decks, wait for the store's writer, then build a
 * second AppState on the same folder and compare what it loaded. Settings must be on disk before
 * the AppState that is to start with them, and background writes need a wait before their files
 * are read. Other cases start from damaged or leftover files, kill a child process, or switch
 * progress on in mid-run.
 */
#include "core/records/deck.h"
#include "core/scheduling/spaced_review.h"
#include "core/storage/progress_file.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "support/quennel_test.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

// Due times kept between runs in each deck folder's progress.json.
class TestProgress : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Not recreated by init(), so a test that moves it forward leaves the later time to the tests
    // after it. Expected times must therefore be relative to another reading, not fixed numbers.
    ManualClock clock_;

    // Follows dir_, so a path taken in one test is of no use in the next.
    QString appDir() const { return dir_->path() + QStringLiteral("/Quennel"); }
    // Takes a path relative to saves, so callers also pass a file inside a deck's folder. It only
    // builds the text and creates nothing.
    QString folder(const QString &name) const { return appDir() + QStringLiteral("/saves/") + name; }

    // Writes the settings file as a user's earlier run would have left it, so it has to come
    // before building the AppState that should start with it. An AppState that is already running
    // is switched through its treeManager instead.
    void keepProgress(bool keep, bool spaced = false)
    {
        SettingsData settings;
        settings.rememberProgress = keep;
        settings.spacedScheduling = spaced;
        writeFile(appDir() + QStringLiteral("/settings.json"), settings.toJson());
    }

    // Fronts are the name and an index, such as "Verbs 0" and "Verbs 1". The maps below use fronts
    // as keys, so decks of one test need different names. Below ten cards, the sorted order of the
    // keys is also the order of the cards.
    static Deck deckOf(const char *name, int cards)
    {
        Deck deck(QString::fromLatin1(name));
        for (int i = 0; i < cards; ++i)
            deck.list->push_back(std::make_shared<QNCard>(QByteArray(name) + ' ' + QByteArray::number(i), "back"));
        return deck;
    }

    // Studies the top-level deck of that name, grading its cards from the left button on.
    static void study(AppState &state, const QString &name)
    {
        for (const Item &top : *state.sesD.treeManager.tree->list) {
            if (top.isDeck() && top.deck()->name == name) {
                startStudySession(state.sesD, *top.deck());
                // Ends only when gradeCard clears the studying flag. The position counts answers
                // and wraps round the buttons: with 4 buttons, five answers would use 0, 1, 2, 3,
                // 0. The grades are thus the same on each run, which lets tests compare the due
                // times of two runs.
                for (qint64 position = 0; state.sesD.studying; ++position)
                    gradeCard(state.sesD, state.globals, position % state.globals.difficultyButtons);
                // Still needed after the last answer has cleared the flag, because ending the
                // session is a step of its own: it is what makes the store write the answers
                // whole.
                endStudySession(state.sesD);
            }
        }
    }

    // Due times of every card of the tree, by front.
    static QMap<QByteArray, qint64> dueTimes(const Deck &deck)
    {
        // Nested decks are merged into one flat map by recursion, so a card keeps its key when its
        // deck moves under another. Two cards with the same front would collapse into one entry.
        QMap<QByteArray, qint64> dues;
        for (const Item &item : *deck.list) {
            if (const QNCard *card = item.card())
                dues.insert(card->front, card->nextStudyTime);
            else
                dues.insert(dueTimes(*item.deck()));
        }
        return dues;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every case
    // starts on an empty folder. Replacing the pointer deletes the previous folder.
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    void studiedDueTimesLastBetweenRuns()
    {
        keepProgress(true);
        QMap<QByteArray, qint64> studied;
        {
            // The inner scope ends the first run before the second AppState opens the same folder.
            // Results are copied out first, as the tree goes away with the state.
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 3));
            study(state, QStringLiteral("Verbs"));
            studied = dueTimes(*state.sesD.treeManager.tree);
            state.store.writer().waitForIdle();
        }
        QCOMPARE(studied.size(), 3);
        // Rules out a hollow pass: if studying left the due times at 0, the comparison after the
        // restart would hold without anything having been kept.
        QVERIFY(studied.first() > clock_.nowSeconds());
        AppState restarted(appDir(), clock_);
        QVERIFY(restarted.problems.isEmpty());
        QCOMPARE(dueTimes(*restarted.sesD.treeManager.tree), studied);
        // The deck file keeps its form: what is shared carries no progress.
        const QByteArray content = readFile(folder(QStringLiteral("deck_Verbs_data/content.json")));
        QCOMPARE(content, restarted.sesD.treeManager.tree->list->front().deck()->toJson());
    }

    // What spaced scheduling learnt of each card, by front.
    static QMap<QByteArray, CardProgressPtr> memories(const Deck &deck)
    {
        // Cards without progress are left out, so the size of the map is the number of cards that
        // have been answered under spaced scheduling. The pointers keep the records alive after
        // the AppState they came from is gone.
        QMap<QByteArray, CardProgressPtr> found;
        forEachCard(Item(deck.copy()), [&found](const QNCard &card) {
            if (card.progress)
                found.insert(card.front, card.progress);
        });
        return found;
    }

    void spacedMemoryLastsOnlyWhenRemembered_data()
    {
        // The expected outcome differs only after the restart: within the first run both rows must
        // learn the same.
        QTest::addColumn<bool>("remember");
        QTest::newRow("remembered") << true;
        QTest::newRow("for the run only") << false;
    }

    void spacedMemoryLastsOnlyWhenRemembered()
    {
        QFETCH(bool, remember);
        keepProgress(remember, true);
        QMap<QByteArray, CardProgressPtr> learnt;
        {
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 4));
            study(state, QStringLiteral("Verbs"));
            // Three days, or 259,200 seconds, pass before the second study, so that cards answered
            // in the first one can come due and get a second entry in their log.
            clock_.setSeconds(clock_.nowSeconds() + 3 * 86'400);
            study(state, QStringLiteral("Verbs"));
            learnt = memories(*state.sesD.treeManager.tree);
            state.store.writer().waitForIdle();
        }
        // Holds in both rows: with remembering off, the memory still exists for as long as the run
        // lasts.
        QCOMPARE(learnt.size(), 4);
        QVERIFY(learnt.first()->log.size() >= 2);
        AppState restarted(appDir(), clock_);
        QVERIFY(restarted.problems.isEmpty());
        const QMap<QByteArray, CardProgressPtr> read = memories(*restarted.sesD.treeManager.tree);
        // In the "for the run only" row nothing may come back, and the loop below then has nothing
        // to compare.
        QCOMPARE(read.size(), remember ? 4 : 0);
        for (auto it = read.begin(); it != read.end(); ++it) {
            QCOMPARE((*it)->memory, learnt[it.key()]->memory);  // every bit of every number
            QCOMPARE((*it)->log, learnt[it.key()]->log);
        }
    }

    void answersOfAStudyLeftByQuittingAreKept()
    {
        keepProgress(true, true);
        {
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 4));
            // The session is opened by hand instead of through study(), which would answer all the
            // cards and end it properly.
            startStudySession(state.sesD, *state.sesD.treeManager.tree->list->front().deck());
            gradeCard(state.sesD, state.globals, 2);
            gradeCard(state.sesD, state.globals, 3);
            // Stands in for what quitting does to an open study: two of four cards are answered
            // and endStudySession is never called. It must come before the wait, so that its write
            // is among those waited for.
            keepAnswersOfUnendedStudy(state.sesD);
            state.store.writer().waitForIdle();
        }
        AppState restarted(appDir(), clock_);
        // The two cards never answered must have no memory. The keys come sorted from the map, so
        // the list can be compared as it stands.
        QCOMPARE(memories(*restarted.sesD.treeManager.tree).keys(), (QList<QByteArray>{"Verbs 0", "Verbs 1"}));
    }

    // Answers wait for one write, of the cards answered since progress.json was written
    // whole, beside it; the end of the study writes them whole.
    void quickAnswersReachTheFileTogether()
    {
        keepProgress(true, true);
        AppState state(appDir(), clock_);
        state.sesD.treeManager.addDeck(deckOf("Verbs", 8));
        // Shares its deck with the tree, so collecting from it later sees the answers given in the
        // session.
        const Item verbs = state.sesD.treeManager.tree->list->front();
        // Adding the deck causes writes of its own. They have to be finished before progress.json
        // is read as the state to compare against.
        state.store.writer().waitForIdle();
        const QString progress = folder(QStringLiteral("deck_Verbs_data/progress.json"));
        const QString recent = folder(QStringLiteral("deck_Verbs_data/progress.recent.json"));
        const QByteArray before = readFile(progress);
        startStudySession(state.sesD, *verbs.deck());
        // Two rounds of three answers leave two of the eight cards open, so the session doesn't
        // end by itself. The second round shows that the recent file then holds all six answered
        // cards, not just the latest three.
        for (int round = 0; round < 2; ++round) {
            for (int answer = 0; answer < 3; ++answer)
                gradeCard(state.sesD, state.globals, 2);
            // An idle writer with no recent file shows that the answers haven't even been handed
            // over yet, rather than being slow to reach the disk. Only the first round can check
            // this, since the file exists from then on. The retrying comparison below runs the
            // event loop until the delayed write happens.
            state.store.writer().waitForIdle();
            if (round == 0)
                QVERIFY(!QFile::exists(recent));
            // Every card answered so far, as the whole deck would write them.
            QTRY_COMPARE(readFile(recent), ProgressFile::toJson(ProgressFile::collect(verbs)));
            // Answers in mid-study must leave the whole file alone, byte for byte.
            QCOMPARE(readFile(progress), before);
        }
        // Three answers in each of two rounds reached six different cards, so no card was asked
        // twice.
        QCOMPARE(memories(*state.sesD.treeManager.tree).size(), 6);
        endStudySession(state.sesD);
        state.store.writer().waitForIdle();
        QCOMPARE(readFile(progress), ProgressFile::toJson(ProgressFile::collect(verbs)));
        QVERIFY(!QFile::exists(recent));
    }

    // Left by a run that ended before writing its answers whole, or between that write and
    // removing the file of recent answers: a card's entry with more answers wins.
    void recentAnswersAreFoldedInAtStart()
    {
        keepProgress(true, true);
        const Deck deck = deckOf("Verbs", 2);
        writeFile(folder(QStringLiteral("deck_Verbs_data/content.json")), deck.toJson());
        // Copies, so answering them leaves the deck alone. They keep the identifiers written to
        // content.json, by which the progress entries find their cards.
        QNCard first = *deck.list->at(0).card(), second = *deck.list->at(1).card();
        SpacedReview::answer(first, Fsrs::Grade::Good, 1'700'000'000'000);
        // Taken between the two answers to the first card, to serve as the older record of it.
        const ProgressFile::Entry firstOnce{first.uniqueId, first.nextStudyTime, first.progress};
        SpacedReview::answer(first, Fsrs::Grade::Hard, 1'700'100'000'000);
        SpacedReview::answer(second, Fsrs::Grade::Easy, 1'700'100'000'000);
        // The whole file knows only the first card, with both of its answers. The recent file has
        // that card's older entry and the only entry of the second card. Neither file alone gives
        // the right result, and letting the recent one win throughout would lose an answer.
        writeFile(folder(QStringLiteral("deck_Verbs_data/progress.json")),
                  ProgressFile::toJson({{first.uniqueId, first.nextStudyTime, first.progress}}));
        writeFile(folder(QStringLiteral("deck_Verbs_data/progress.recent.json")),
                  ProgressFile::toJson({firstOnce, {second.uniqueId, second.nextStudyTime, second.progress}}));
        AppState state(appDir(), clock_);
        QVERIFY(state.problems.isEmpty());
        const QMap<QByteArray, CardProgressPtr> read = memories(*state.sesD.treeManager.tree);
        QCOMPARE(read.size(), 2);
        // Two answers for the first card, from progress.json, and one for the second, from the
        // recent file.
        QCOMPARE(read.first()->log, first.progress->log);
        QCOMPARE(read.last()->log, second.progress->log);
        // Starting up is enough to tidy the folder: no study takes place here, yet the merged
        // entries must be written whole and the recent file removed.
        state.store.writer().waitForIdle();
        QVERIFY(!QFile::exists(folder(QStringLiteral("deck_Verbs_data/progress.recent.json"))));
        QCOMPARE(ProgressFile::readFile(folder(QStringLiteral("deck_Verbs_data/progress.json"))).value().size(), size_t(2));
    }

    // Killed without a chance to save, as a crash or a power cut leaves it.
    void answersOutliveAKilledProgram()
    {
        keepProgress(true, true);
        {
            // Sets up the deck in a run that ends normally, so that the child only has to load and
            // study it.
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 5));
            state.store.writer().waitForIdle();
        }
        QProcess child;
        // The child program gets the same application folder, and so the same settings and deck.
        // Its path comes from a macro that must expand to a string literal.
        child.start(QStringLiteral(STUDY_ANSWER_CHILD), {appDir()});
        QVERIFY(child.waitForStarted());
        QByteArray printed;
        // Output may arrive in pieces, so it is gathered until the closing word shows up. Ten
        // seconds of silence or the end of the child stops the loop too, and the count below then
        // fails.
        while (!printed.contains("answered\n") && child.waitForReadyRead(10000))
            printed += child.readAllStandardOutput();
        QMap<QByteArray, qint64> answered;
        for (const QByteArray &line : printed.split('\n')) {
            const QByteArrayList words = line.split(' ');
            // Lines of interest are an identifier and a due time. The closing "answered" and the
            // empty piece after the last line break have one word and are skipped.
            if (words.size() == 2)
                answered.insert(words[0], words[1].toLongLong());
        }
        QCOMPARE(answered.size(), 3);
        const QString recent = folder(QStringLiteral("deck_Verbs_data/progress.recent.json"));
        // Gives -1 while the file can't be read, which never equals the number of answers, so the
        // comparison below keeps trying.
        const auto written = [&recent] {
            const auto entries = ProgressFile::readFile(recent);
            return entries.ok() ? qsizetype(entries.value().size()) : -1;
        };
        // The child must still be running here, since its answers are written with a delay.
        // Killing it before all three are in the file would test the timing and not the recovery.
        QTRY_COMPARE_WITH_TIMEOUT(written(), answered.size(), 10000);
        // Ends the process at once, with no destructors and no chance to finish a study or flush
        // anything.
        child.kill();
        QVERIFY(child.waitForFinished());
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());

        AppState restarted(appDir(), clock_);
        QVERIFY(restarted.problems.isEmpty());
        QMap<QByteArray, qint64> found;
        // Keyed by identifier, as the child printed them. One log entry per card shows that
        // loading doesn't count an answer twice.
        forEachCard(restarted.sesD.treeManager.tree->list->front(), [&found](const QNCard &card) {
            if (card.progress) {
                QCOMPARE(card.progress->log.size(), size_t(1));
                found.insert(card.uniqueId.toUtf8(), card.nextStudyTime);
            }
        });
        QCOMPARE(found, answered);
    }

    void progressIsNeitherReadNorWrittenWhenOff()
    {
        keepProgress(true);
        {
            // An earlier run with remembering on leaves a file that the next run could wrongly
            // read or overwrite.
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 2));
            study(state, QStringLiteral("Verbs"));
            state.store.writer().waitForIdle();
        }
        const QString progress = folder(QStringLiteral("deck_Verbs_data/progress.json"));
        const QByteArray kept = readFile(progress);
        keepProgress(false);
        {
            AppState state(appDir(), clock_);
            for (const qint64 due : dueTimes(*state.sesD.treeManager.tree))
                QCOMPARE(due, 0);
            // Both ways of causing a write are tried while it is off: studying a deck that already
            // has a progress file, and adding one that has none.
            study(state, QStringLiteral("Verbs"));
            state.sesD.treeManager.addDeck(deckOf("Nouns", 1));
            state.store.writer().waitForIdle();
        }
        QCOMPARE(readFile(progress), kept);
        QVERIFY(!QFile::exists(folder(QStringLiteral("deck_Nouns_data/progress.json"))));
    }

    void turningItOnWritesWhatThisRunStudied()
    {
        AppState state(appDir(), clock_);
        state.sesD.treeManager.addDeck(deckOf("Verbs", 2));
        study(state, QStringLiteral("Verbs"));
        const auto studied = dueTimes(*state.sesD.treeManager.tree);
        // Two separate steps: the tree manager starts keeping progress for the running tree, while
        // the saved setting makes the next run read it. Without the second, the restart would
        // start on the defaults.
        state.sesD.treeManager.keepProgress(true);
        state.globals.rememberProgress = true;
        saveGlobalSettings(state.globals, state.store);
        state.store.writer().waitForIdle();
        AppState restarted(appDir(), clock_);
        QCOMPARE(dueTimes(*restarted.sesD.treeManager.tree), studied);
    }

    // Off for a run, then on again: the cards that run left alone get back what was kept.
    void turningItOnAgainRecallsEarlierRuns()
    {
        keepProgress(true);
        QMap<QByteArray, qint64> firstRun;
        {
            AppState state(appDir(), clock_);
            state.sesD.treeManager.addDeck(deckOf("Verbs", 2));
            state.sesD.treeManager.addDeck(deckOf("Nouns", 2));
            study(state, QStringLiteral("Verbs"));
            study(state, QStringLiteral("Nouns"));
            firstRun = dueTimes(*state.sesD.treeManager.tree);
            state.store.writer().waitForIdle();
        }
        keepProgress(false);
        // Moves the second study of Nouns by a minute, so its due times can be told apart from
        // those of the first run.
        clock_.setSeconds(clock_.nowSeconds() + 60);
        QMap<QByteArray, qint64> expected;
        {
            AppState state(appDir(), clock_);
            TreeManager &trees = state.sesD.treeManager;
            study(state, QStringLiteral("Nouns"));
            // Reads the count shown for the deck, or -1 if no row carries its name, so a lost row
            // can't pass for a count of 0.
            const auto verbsRow = [&trees] {
                for (const DisplayInfo &row : trees.getDisplayInfo()) {
                    if (row.label.contains(QStringLiteral("Verbs")))
                        return row.toView;
                }
                return qint64(-1);
            };
            // With progress off, both Verbs cards look new and are due. Once the kept times are
            // recalled they lie in the future, so the count must drop to 0 without a restart.
            QCOMPARE(verbsRow(), 2);
            trees.keepProgress(true);
            QCOMPARE(verbsRow(), 0);
            expected = dueTimes(*trees.tree);
            state.store.writer().waitForIdle();
        }
        QCOMPARE(expected.value("Verbs 0"), firstRun.value("Verbs 0"));
        QCOMPARE(expected.value("Verbs 1"), firstRun.value("Verbs 1"));
        // The same button was pressed 60 seconds later, so the due time is 60 seconds later as
        // well. Recalling the kept value over it would give the first run's time.
        QCOMPARE(expected.value("Nouns 0"), firstRun.value("Nouns 0") + 60);  // this run's study, not the first
        // Only the tree manager was switched on in that run, so the settings file still says off
        // and has to be changed for the restart.
        keepProgress(true);
        AppState restarted(appDir(), clock_);
        QCOMPARE(dueTimes(*restarted.sesD.treeManager.tree), expected);
    }

    void damagedProgressFoundWhenTurnedOnIsReportedAndKept()
    {
        writeFile(folder(QStringLiteral("deck_Verbs_data/content.json")), deckOf("Verbs", 2).toJson());
        writeFile(folder(QStringLiteral("deck_Verbs_data/progress.json")), "{\"cards\":");
        // No settings file was written, so this run starts without touching the damaged file. The
        // damage must come to light only at the switch below, and is reported by a signal, not in
        // problems.
        AppState state(appDir(), clock_);
        QSignalSpy failures(&state.store, &SaveNLoad::failed);
        state.sesD.treeManager.keepProgress(true);
        state.store.writer().waitForIdle();
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.first().first().toString().contains(QStringLiteral("kept as progress.damaged.json")));
        QCOMPARE(readFile(folder(QStringLiteral("deck_Verbs_data/progress.damaged.json"))), QByteArray("{\"cards\":"));
        // Unlike damage found at startup, where no new file is expected, switching on writes the
        // current progress, so a valid file takes the damaged one's place.
        QVERIFY(ProgressFile::fromJson(readFile(folder(QStringLiteral("deck_Verbs_data/progress.json")))).ok());
    }

    void progressFollowsItsCards()
    {
        keepProgress(true);
        QMap<QByteArray, qint64> studied;
        {
            AppState state(appDir(), clock_);
            TreeManager &tree = state.sesD.treeManager;
            tree.addDeck(deckOf("Moved", 2));
            tree.addDeck(deckOf("Target", 1));
            study(state, QStringLiteral("Moved"));
            study(state, QStringLiteral("Target"));
            studied = dueTimes(*tree.tree);
            // Into another top-level deck, which is then renamed.
            tree.tryMoveUnder(tree.tree->list->at(0).uniqueId());
            // Once the first deck has moved under the second, the second is at index 0.
            const Item target = tree.tree->list->at(0);
            target.deck()->name = QStringLiteral("Renamed");
            // The name was set directly on the deck, so the store has to be told to write it under
            // its new folder.
            state.store.rewriteContent(target);
            // A deleted card takes its progress with it.
            const Item moved = target.deck()->list->front().isDeck() ? target.deck()->list->front() : target.deck()->list->back();
            // The moved deck may stand before or after the target's own card, so it is looked up
            // at either end.
            QCOMPARE(moved.deck()->name, QStringLiteral("Moved"));
            tree.tryDeleteWhole(moved.deck()->list->front().uniqueId());
            studied.remove("Moved 0");
            state.store.writer().waitForIdle();
        }
        // Neither the folder of the moved deck nor the one under the old name may stay behind.
        QCOMPARE(QDir(appDir() + QStringLiteral("/saves")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("deck_Renamed_data")});
        AppState restarted(appDir(), clock_);
        QCOMPARE(dueTimes(*restarted.sesD.treeManager.tree), studied);
        // Counts entries in the file itself: of three studied cards one was deleted, so two
        // remain. Loading alone wouldn't show a leftover entry for a card that is gone.
        QCOMPARE(readFile(folder(QStringLiteral("deck_Renamed_data/progress.json"))).count("\"due\""), studied.size());
    }

    // A file written before cards moved lists them in another order, and lists some that are gone.
    void dueTimesFindTheirCardsInAnyOrder()
    {
        const Deck deck = deckOf("D", 4);
        const auto idAt = [&deck](int i) { return deck.list->at(size_t(i)).uniqueId(); };
        // Order 2, unknown, 0, 3: a lookup that only walks forward would miss card 0. Card 1 isn't
        // listed and keeps 0.
        const ProgressFile::Entries dues = {{idAt(2), 30, {}}, {ItemId::generate(), 99, {}}, {idAt(0), 10, {}}, {idAt(3), 40, {}}};
        // The copy shares its cards with the deck, so times applied to the copy show up in the
        // original.
        ProgressFile::apply(deck.copy(), ProgressFile::fromJson(ProgressFile::toJson(dues)).value());
        const QMap<QByteArray, qint64> expected = {{"D 0", 10}, {"D 1", 0}, {"D 2", 30}, {"D 3", 40}};
        QCOMPARE(dueTimes(deck), expected);
    }

    void damagedProgressIsReportedKeptAndStudiedAsNew_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("{\"cards\":{") << "progress.json: not valid JSON";
        QTest::newRow("text after the end") << QByteArray(R"({"cards":{}} {})") << "progress.json: not valid JSON";
        QTest::newRow("wrong shape") << QByteArray(R"({"cards":[]})") << "progress.json: \"cards\" must be an object";
        QTest::newRow("due not a number") << QByteArray(R"({"cards":{"x":{"due":"soon"}}})")
                                          << "progress.json: the \"due\" of each card must be a whole number";
        // A valid record to start from; each row below spoils one part of it. The first five
        // numbers are state 2, stability 3.5, difficulty 5, step 0 and due 1.
        const QByteArray memory = R"("memory":[2,3.5,5,0,1,0,3,1,0])";
        const auto card = [&memory](const char *from, const char *to, const char *log) {
            // An empty pattern means the memory stays as it is. The patterns include commas or
            // brackets where a bare digit would match in several places: ",5," hits the difficulty
            // but not the end of 3.5.
            const QByteArray changed = *from ? QByteArray(memory).replace(from, to) : memory;
            return "{\"cards\":{\"x\":{\"due\":1," + changed + ",\"log\":" + log + "}}}";
        };
        QTest::newRow("unknown state") << card("[2,", "[7,", "[]") << "\"state\" must be a whole number from 0 to 3";
        QTest::newRow("difficulty beyond 10") << card(",5,", ",11,", "[]") << "\"difficulty\" must be a number from 0 to 10";
        QTest::newRow("answered without stability") << card("3.5", "0", "[]") << "needs a stability above 0";
        QTest::newRow("negative stability") << card("3.5", "-3.5", "[]") << "\"stability\" must be a number from 0 to";
        QTest::newRow("negative difficulty") << card(",5,", ",-5,", "[]") << "\"difficulty\" must be a number from 0 to 10";
        QTest::newRow("NaN stability") << card("3.5", "NaN", "[]") << "\"stability\" must be a number from 0 to";
        // The largest value a qint64 can hold, so it fits the type and has to be refused by its
        // range.
        QTest::newRow("due far beyond any date") << card(",1,0,", ",9223372036854775807,0,", "[]")
                                                 << "\"due\" must be a whole number";
        QTest::newRow("memory of 8 numbers") << card(",0]", "]", "[]") << "\"memory\" must hold 9 numbers";
        QTest::newRow("memory without log") << card("", "", "null") << "needs a \"log\" array";
        QTest::newRow("grade 0 in the log") << card("", "", "[5,0,0]") << "\"grade\" must be a whole number from 1 to 4";
        QTest::newRow("grade 5 in the log") << card("", "", "[5,5,0]") << "\"grade\" must be a whole number from 1 to 4";
        // The log is a flat list read in threes, so a length that isn't a multiple of three is an
        // error.
        QTest::newRow("short answer in the log") << card("", "", "[5,1]") << "three numbers: time, grade, state";
    }

    void damagedProgressIsReportedKeptAndStudiedAsNew()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        keepProgress(true);
        // The deck's own file is valid, so only its progress may be lost: the deck must still
        // load, with both cards due at 0.
        writeFile(folder(QStringLiteral("deck_Verbs_data/content.json")), deckOf("Verbs", 2).toJson());
        writeFile(folder(QStringLiteral("deck_Verbs_data/progress.json")), bytes);
        {
            AppState state(appDir(), clock_);
            QCOMPARE(state.problems.size(), 1);
            QVERIFY2(state.problems.first().describe().contains(reason), qPrintable(state.problems.first().describe()));
            QVERIFY(state.problems.first().describe().contains(QStringLiteral("kept as progress.damaged.json")));
            QCOMPARE(state.sesD.treeManager.tree->list->size(), size_t(1));
            for (const qint64 due : dueTimes(*state.sesD.treeManager.tree))
                QCOMPARE(due, 0);
            state.store.writer().waitForIdle();
        }
        QCOMPARE(readFile(folder(QStringLiteral("deck_Verbs_data/progress.damaged.json"))), bytes);
        // The damaged file was moved aside, and with nothing studied there is no progress to write
        // in its place.
        QVERIFY(!QFile::exists(folder(QStringLiteral("deck_Verbs_data/progress.json"))));
    }
};

QUENNEL_TEST_MAIN(TestProgress)
#include "test_progress.moc"
