/*
 * Checks how a collection travels between the disk and the tree of decks and cards. The tests lay
 * out folders below saves by hand or through TreeManager, let SaveNLoad or a whole AppState load
 * and change them, wait until the writer is idle, and compare files, folder names and problems. A
 * restart is played by letting one AppState go out of scope and making another on the same folder.
 * Each test gets a fresh temporary folder from init(), and several place files beside the
 * application folder to show that nothing outside it changes. The last test kills a separate
 * writing process to see that the deck file is still complete.
 */
#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/storage/asset_index.h"
#include "core/storage/file_jobs.h"
#include "gui/session/app_state.h"
#include "support/quennel_test.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

// Everything at the path, as lstat sees it: links are described, never followed,
// and files show their bytes. Names may be any bytes.
QByteArrayList contentsOf(const fs::path &root)
{
    // One line per entry, sorted at the end because a directory iterator gives no fixed order. Two
    // listings taken before and after an action can then be compared directly.
    QByteArrayList lines;
    // Paths are made relative to the root's parent by text alone, so links are not resolved and
    // the root's own name is included. For a root /t/outside the lines begin "outside",
    // "outside/assets" and so on.
    const auto describe = [&lines, &root](const fs::path &path) {
        const auto status = fs::symlink_status(path);
        QByteArray line = QByteArray::fromStdString(path.lexically_relative(root.parent_path()).string());
        if (fs::is_symlink(status)) {
            line += " -> " + QByteArray::fromStdString(fs::read_symlink(path).string());
        } else if (fs::is_regular_file(status)) {
            std::ifstream file(path, std::ios::binary);
            line += " = " + QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
        } else if (!fs::is_directory(status)) {
            // A named pipe ends up here without being opened. Reading it would block until
            // something wrote to it.
            line += " (not a file or folder)";
        }
        lines.append(line);
    };
    describe(root);
    // symlink_status keeps a root that is itself a link from being entered, as the iterator would
    // follow it. Links met below the root are listed but not entered, which is the iterator's
    // default.
    if (fs::is_directory(fs::symlink_status(root))) {
        for (const auto &entry : fs::recursive_directory_iterator(root))
            describe(entry.path());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Appends an item's identifier before those of its contents, going down into sub-decks. The deck
// passed in is not added itself, so idsOf leaves out the root of the tree.
void idsUnder(const Deck &deck, QList<ItemId> &ids)
{
    for (const Item &item : *deck.list) {
        ids.append(item.uniqueId());
        if (item.isDeck())
            idsUnder(*item.deck(), ids);
    }
}

// Every identifier of the tree, as often as it occurs.
QList<ItemId> idsOf(const TreeManager &tree)
{
    QList<ItemId> ids;
    idsUnder(*tree.tree, ids);
    return ids;
}

}  // namespace

class TestStorage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;

    // The application folder lies one level below the temporary one, which leaves room beside it
    // for things that belong to the test but not to the collection.
    QString appDir() const { return dir_->path() + QStringLiteral("/Quennel"); }
    QString saves() const { return appDir() + QStringLiteral("/saves"); }
    // Takes the folder's name as it is on disk, not the deck's name. The two differ once a name
    // has spaces or its folder is taken.
    QString content(const QString &folder) const { return saves() + QLatin1Char('/') + folder + QStringLiteral("/content.json"); }

    // Folders of the saves directory, sorted.
    QStringList folders() const
    {
        // Only folders are listed, so order.json is left out. Hidden entries are not asked for, so
        // names starting with a dot are missing too.
        return QDir(saves()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QByteArray deckJson(const char *name)
    {
        Deck deck(QString::fromLatin1(name));
        deck.list->push_back(std::make_shared<QNCard>("f", "b"));
        return deck.toJson();
    }

    // Sorted, so it tells which items are present but nothing about their order. Use topLevel()
    // where the order matters. A loose card is named by its front.
    static QStringList names(const TreeManager &tree)
    {
        QStringList result;
        for (const Item &item : *tree.tree->list)
            result.append(item.isDeck() ? item.deck()->name : QString::fromUtf8(item.card()->front));
        result.sort();
        return result;
    }

private Q_SLOTS:
    // Qt Test calls init() before each test function and again for each data row. Replacing the
    // pointer deletes the folder of the run before.
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    void emptySavesFolderGivesEmptyTree()
    {
        SaveNLoad store(appDir());
        const LoadedTree loaded = store.loadTree();
        QCOMPARE(loaded.tree->name, QStringLiteral("Tree"));
        QVERIFY(loaded.tree->list->empty());
        QVERIFY(loaded.problems.isEmpty());
        QVERIFY(QFileInfo(saves()).isDir());
    }

    // A folder in saves may hold a single card in place of a deck. The type in its content.json
    // decides which of the two is loaded.
    void readsEveryDeckFolder()
    {
        writeFile(content(QStringLiteral("deck_A_data")), deckJson("A"));
        writeFile(content(QStringLiteral("deck_loose_data")), R"({"front":"loose card","type":"card"})");
        SaveNLoad store(appDir());
        const LoadedTree loaded = store.loadTree();
        QVERIFY(loaded.problems.isEmpty());
        QCOMPARE(loaded.tree->list->size(), size_t(2));
        // There is no order.json here, so the test does not rely on which of the two comes first
        // and picks the card by its kind.
        const auto cardAt = loaded.tree->list->at(0).isDeck() ? 1 : 0;
        QCOMPARE(loaded.tree->list->at(cardAt).card()->front, QByteArray("loose card"));
    }

    void damagedDeckFileIsSkippedReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The reasons are beginnings only, compared with startsWith, so further detail may follow
        // them.
        QTest::newRow("not JSON") << QByteArray("{\"name\":\"Bad\",") << "content.json: not valid JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "content.json: not a JSON object";
        QTest::newRow("wrong type") << QByteArray(R"({"type":"item","name":"Bad","shuffle":"no"})")
                                    << "content.json: \"shuffle\" must be a boolean";
        // The byte 0xFF cannot occur in UTF-8. The hex escape ends at the backslash of the quote
        // that follows it.
        QTest::newRow("not UTF-8") << QByteArray("{\"type\":\"item\",\"name\":\"\xff\"}") << "content.json: not valid JSON";
    }

    void damagedDeckFileIsSkippedReportedAndKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        writeFile(content(QStringLiteral("deck_Bad_data")), bytes);
        // The good deck shows that a damaged neighbour does not stop the loading of the rest.
        writeFile(content(QStringLiteral("deck_Good_data")), deckJson("Good"));
        {
            AppState state(appDir(), clock_);
            QCOMPARE(state.problems.size(), 1);
            QCOMPARE(state.problems[0].folder, QStringLiteral("deck_Bad_data"));
            QVERIFY2(state.problems[0].reason.startsWith(reason), qPrintable(state.problems[0].reason));
            QCOMPARE(names(state.sesD.treeManager), QStringList{QStringLiteral("Good")});
            // A new deck of the same name must not take the damaged deck's folder.
            state.sesD.treeManager.addDeck(Deck(QStringLiteral("Bad")));
            state.store.writer().waitForIdle();
        }
        // Read after the state is gone, so a write made while it shuts down would be noticed as
        // well. The new deck "Bad" finds deck_Bad_data occupied and gets the number 2.
        QCOMPARE(readFile(content(QStringLiteral("deck_Bad_data"))), bytes);
        QVERIFY(QFileInfo::exists(content(QStringLiteral("deck_Bad_2_data"))));
    }

    // Entries that start-up cannot load, some leading outside the collection. Each is
    // reported, none makes start-up wait, and neither edits nor Delete Whole on what
    // did load change them or anything they lead to.
    void oddSavesEntriesAreReportedAndLeftAlone_data()
    {
        // The entry picks the branch that builds the oddity. The folder is the name as it is
        // reported, and the reason is only the beginning of the message, since a link's target may
        // follow.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason");
        const QString odd = QStringLiteral("deck_Odd_data");
        QTest::newRow("linked deck folder") << "folder link" << odd << "it is a link to ";
        QTest::newRow("linked content.json") << "content link" << odd << "content.json is a link to ";
        QTest::newRow("linked assets folder") << "assets link" << odd << "its assets folder is a link to ";
        QTest::newRow("content.json is a folder") << "content folder" << odd << "content.json is a folder, not a file";
        QTest::newRow("content.json is a named pipe") << "content pipe" << odd << "content.json is a named pipe, not a file";
        QTest::newRow("content.json links to a device") << "content device" << odd << "content.json is a link to /dev/zero";
        // The folder's name holds the raw byte 0xFF, which the report spells out as the four
        // characters \xFF.
        QTest::newRow("name not UTF-8") << "name" << "deck_Odd\\xFF_data" << "its name is not valid UTF-8";
        QTest::newRow("no content.json") << "no content" << odd << "it holds no content.json";
    }

    void oddSavesEntriesAreReportedAndLeftAlone()
    {
        QFETCH(QString, entry);
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        // The paths are kept as bytes in fs::path, because the name with 0xFF in it could not be
        // handled as a QString path.
        const fs::path outside = QFile::encodeName(dir_->filePath(QStringLiteral("outside"))).toStdString();
        const QString key(32, QLatin1Char('7'));
        writeFile(QFile::decodeName((outside / "content.json").c_str()), deckJson("Outside"));
        // This asset has the same key as the one saved further down, so a store that went through
        // a link would meet a matching file out here.
        writeFile(QFile::decodeName((outside / "assets").c_str()) + "/" + key + "-cat.png", "meow");
        const fs::path savesPath = QFile::encodeName(saves()).toStdString();
        const fs::path oddPath = savesPath / (entry == "name" ? "deck_Odd\xff_data" : "deck_Odd_data");
        // A name the temporary folder's clean-up cannot spell.
        const auto removeOdd = qScopeGuard([&oddPath] { fs::remove_all(oddPath); });
        if (entry == "folder link") {
            fs::create_directories(savesPath);
            fs::create_directory_symlink(outside, oddPath);
        } else if (entry == "name") {
            fs::create_directories(oddPath);
            std::ofstream(oddPath / "content.json", std::ios::binary) << deckJson("Odd").toStdString();
        } else {
            fs::create_directories(oddPath / "assets");
            if (entry == "content link")
                fs::create_symlink(outside / "content.json", oddPath / "content.json");
            if (entry == "assets link") {
                // The empty assets folder made above has to go first, as a link cannot be created
                // under a name that exists.
                fs::remove(oddPath / "assets");
                fs::create_directory_symlink(outside / "assets", oddPath / "assets");
                std::ofstream(oddPath / "content.json", std::ios::binary) << deckJson("Odd").toStdString();
            }
            if (entry == "content folder")
                fs::create_directories(oddPath / "content.json");
            if (entry == "content pipe")
                QCOMPARE(mkfifo((oddPath / "content.json").c_str(), 0600), 0);
            if (entry == "content device")
                fs::create_symlink("/dev/zero", oddPath / "content.json");
        }
        writeFile(content(QStringLiteral("deck_Good_data")), deckJson("Good"));
        // Both listings are taken after everything is set up and before start-up, so they also
        // catch changes made by merely loading.
        const QByteArrayList outsideBefore = contentsOf(outside);
        const QByteArrayList oddBefore = contentsOf(oddPath);
        QTemporaryDir picked;
        writeFile(picked.filePath(QStringLiteral("dog.png")), "woof");
        {
            AppState state(appDir(), clock_);
            QCOMPARE(state.problems.size(), 1);
            QCOMPARE(state.problems[0].folder, folder);
            QVERIFY2(state.problems[0].reason.startsWith(reason), qPrintable(state.problems[0].reason));
            TreeManager &tree = state.sesD.treeManager;
            QCOMPARE(names(tree), QStringList{QStringLiteral("Good")});

            // The identifier is taken now because a deck's position can shift with the edits that
            // follow.
            const ItemId good = tree.tree->list->at(0).uniqueId();
            tree.tryAddCard(QNCard("new", "card"), good, {}, {});
            // A deck named "Odd" would naturally use deck_Odd_data, which the odd entry holds in
            // all rows but the one with the raw byte. Giving it an asset and then deleting it
            // whole tests that its own folder is used, not the one with the obvious name.
            tree.addDeck(Deck(QStringLiteral("Odd")));
            state.store.saveAsset(picked.filePath(QStringLiteral("dog.png")), key, tree.tree->list->back());
            tree.tryDeleteWhole(tree.tree->list->back().uniqueId());
            tree.tryDeleteWhole(good);
            state.store.writer().waitForIdle();
        }
        QCOMPARE(contentsOf(outside), outsideBefore);
        QCOMPARE(contentsOf(oddPath), oddBefore);
        // Beside the order of the decks, only the odd entry is left.
        QCOMPARE(std::count_if(fs::directory_iterator(savesPath), fs::directory_iterator(),
                               [](const fs::directory_entry &e) { return e.path().filename() != "order.json"; }),
                 1);
    }

    void removingALinkedFolderLeavesWhatItLeadsTo()
    {
        const QString target = dir_->filePath(QStringLiteral("elsewhere"));
        const QString link = dir_->filePath(QStringLiteral("link"));
        const QString trash = dir_->filePath(QStringLiteral(".removed-x"));
        writeFile(target + QStringLiteral("/kept.txt"), "kept");
        QVERIFY(QFile::link(target, link));
        // The second argument is the name a folder is moved to on its way out. For a link the call
        // answers with a reason, and the checks below show that neither the target nor the link
        // was moved: the file can still be read through the link, and nothing was renamed to the
        // trash name.
        QVERIFY(FileJobs::removeFolder(link, trash).contains(QLatin1String("it is a link")));
        QCOMPARE(readFile(link + QStringLiteral("/kept.txt")), QByteArray("kept"));
        QVERIFY(!QFileInfo(trash).isSymbolicLink());
    }

    // Two copies of one deck folder, one of them holding a card copied within it.
    // They load with an identifier per item; the files take theirs at the next write.
    void copiedDeckFoldersGetIdsOfTheirOwn()
    {
        Deck deck(QStringLiteral("Twin"));
        auto sub = std::make_shared<Deck>(QStringLiteral("Sub"));
        auto card = std::make_shared<QNCard>("f", "b");
        sub->list->push_back(card);
        deck.list->push_back(sub);
        // The last argument gives this card the identifier of the one inside "Sub", so a single
        // file already holds a duplicate before the folder is copied.
        deck.list->push_back(std::make_shared<QNCard>("copied", "b", 0, card->uniqueId));
        const QByteArray bytes = deck.toJson();
        writeFile(content(QStringLiteral("deck_Twin_data")), bytes);
        writeFile(content(QStringLiteral("deck_Twin_2_data")), bytes);

        // Declared outside the block so that the identifiers of the first run can be compared with
        // those after the restart.
        QList<ItemId> written;
        {
            AppState state(appDir(), clock_);
            QVERIFY(state.problems.isEmpty());
            TreeManager &tree = state.sesD.treeManager;
            const QList<ItemId> ids = idsOf(tree);
            // Each copy holds the deck, its sub-deck and two cards, which makes 4 items, and so 8
            // for both. Equal sizes of the list and the set built from it mean that no identifier
            // occurs twice.
            QCOMPARE(ids.size(), 8);
            QCOMPARE(QSet<ItemId>(ids.begin(), ids.end()).size(), ids.size());
            state.store.writer().waitForIdle();
            QCOMPARE(readFile(content(QStringLiteral("deck_Twin_data"))), bytes);  // start-up writes nothing
            QCOMPARE(readFile(content(QStringLiteral("deck_Twin_2_data"))), bytes);

            // A card added to one copy's sub-deck lands there only.
            tree.tryAddCard(QNCard("new", "card"), tree.tree->list->at(0).deck()->list->at(0).uniqueId(), {}, {});
            // A change to the second copy makes its file be written too, so both files now carry
            // the identifiers that were given at loading.
            tree.tryAddCard(QNCard("new", "card"), tree.tree->list->at(1).uniqueId(), {}, {});
            // The sub-decks had the same identifier on disk. If they still shared it, the card
            // meant for the first copy could have ended up in this one.
            QCOMPARE(tree.tree->list->at(1).deck()->list->at(0).deck()->list->size(), size_t(1));
            state.store.writer().waitForIdle();
            // Both decks are called "Twin", so their folders cannot be worked out from the name.
            // folderOf knows which folder belongs to which item.
            for (const Item &top : *tree.tree->list)
                QCOMPARE(readFile(content(state.store.folderOf(top))), top.toJson());
            written = idsOf(tree);
        }
        AppState restarted(appDir(), clock_);
        QList<ItemId> ids = idsOf(restarted.sesD.treeManager);
        // Sets are compared because order does not matter here. The count below is the 8 from
        // before and the 2 added cards.
        QCOMPARE(QSet<ItemId>(ids.begin(), ids.end()), QSet<ItemId>(written.begin(), written.end()));
        QCOMPARE(ids.size(), 10);
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // Spaces and path separators become underscores, so "../../etc" is one harmless-looking
        // name and not a way out of saves. An empty name simply leaves two underscores together.
        QTest::newRow("spaces") << "Spanish verbs" << "deck_Spanish_verbs_data";
        QTest::newRow("empty") << "" << "deck__data";
        QTest::newRow("path separator") << "../../etc" << "deck_.._.._etc_data";
        // The name is cut to 100 characters. An é takes 2 bytes in UTF-8, so the folder name comes
        // to 5 + 200 + 5 = 210 bytes, below the usual limit of 255.
        QTest::newRow("too long for a folder") << QString(300, QChar(0x00e9)) << "deck_" + QString(100, QChar(0x00e9)) + "_data";
    }

    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCOMPARE(SaveNLoad::getDeckSaveName(name), folder);
    }

    void decksWhoseNamesMeetGetTheirOwnFolders()
    {
        {
            AppState state(appDir(), clock_);
            for (const char *name : {"a b", "a_b", "a b"})
                state.sesD.treeManager.addDeck(Deck(QString::fromLatin1(name)));
            state.store.writer().waitForIdle();
        }
        // All three names lead to deck_a_b_data. The first deck gets it and the others are
        // numbered from 2. The numbered ones sort first because digits come before letters.
        QCOMPARE(folders(), (QStringList{"deck_a_b_2_data", "deck_a_b_3_data", "deck_a_b_data"}));
        AppState restarted(appDir(), clock_);
        // The names come from the files and not from the folders, so the space and the underscore
        // are told apart again.
        QCOMPARE(names(restarted.sesD.treeManager), (QStringList{"a b", "a b", "a_b"}));
    }

    void renamedDeckMovesItsFolderWithAssets()
    {
        QTemporaryDir picked;
        writeFile(picked.filePath(QStringLiteral("cat.png")), "meow");
        const QString key = QStringLiteral("12345678901234567890123456789012");
        {
            AppState state(appDir(), clock_);
            TreeManager &tree = state.sesD.treeManager;
            tree.addDeck(Deck(QStringLiteral("Old name")));
            tree.addDeck(Deck(QStringLiteral("Taken")));
            // This Item is a copy, but it shares the deck with the tree, so the new name set
            // through it below is the tree's as well.
            const Item deck = tree.tree->list->at(0);
            state.store.saveAsset(picked.filePath(QStringLiteral("cat.png")), key, deck);
            deck.deck()->name = QStringLiteral("Taken");
            // Changing the name touches only memory. It is this call that writes the content and
            // moves the folder. The plain name is held by the other deck, so the folder becomes
            // deck_Taken_2_data.
            state.store.rewriteContent(deck);
            state.store.writer().waitForIdle();
            // The asset was stored under the old folder, so finding it here shows that it moved
            // along and that the lookup does not answer with an outdated path.
            QCOMPARE(state.store.getLocalPath(key, deck),
                     saves() + QStringLiteral("/deck_Taken_2_data/assets/") + key + QStringLiteral("-cat.png"));
        }
        QCOMPARE(folders(), (QStringList{"deck_Taken_2_data", "deck_Taken_data"}));
        QVERIFY(readFile(content(QStringLiteral("deck_Taken_2_data"))).contains("\"name\":\"Taken\""));
    }

    void assetsAreFoundByTheirKey()
    {
        QTemporaryDir picked;
        writeFile(picked.filePath(QStringLiteral("cat.png")), "meow");
        const QString key = QStringLiteral("98765432109876543210987654321098");
        AppState state(appDir(), clock_);
        state.sesD.treeManager.addDeck(Deck(QStringLiteral("With spaces")));
        const Item deck = state.sesD.treeManager.tree->list->at(0);
        QCOMPARE(state.store.getLocalPath(key, deck), QString());  // not stored yet
        // The stored file is named by the key, a dash and the name of the picked file, so a lookup
        // needs only the key.
        state.store.saveAsset(picked.filePath(QStringLiteral("cat.png")), key, deck);
        state.store.writer().waitForIdle();
        const QString assets = saves() + QStringLiteral("/deck_With_spaces_data/assets/");
        QCOMPARE(state.store.getLocalPath(key, deck), assets + key + QStringLiteral("-cat.png"));
        QCOMPARE(readFile(assets + key + QStringLiteral("-cat.png")), QByteArray("meow"));
        QCOMPARE(state.store.getLocalPath(key.left(31), deck), QString());  // first 32 characters compare
        // A name shorter than 32 characters has no full key to compare, so it is found by its
        // whole name.
        writeFile(assets + QStringLiteral("short.txt"), "x");
        QCOMPARE(state.store.getLocalPath(QStringLiteral("short.txt"), deck), assets + QStringLiteral("short.txt"));
    }

    void assetIndexFollowsItsFolder()
    {
        const QString folder = dir_->filePath(QStringLiteral("assets"));
        const QString key(32, QLatin1Char('5'));
        writeFile(folder + "/" + key + "-a.png", "a");
        // Sets the folder's access and modification times back. It has to run after the file is
        // written, since adding an entry to a folder renews its modification time.
        const auto age = [&folder](int seconds) {
            const timeval old[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
            QCOMPARE(utimes(QFile::encodeName(folder).constData(), old), 0);
        };
        age(3600);
        const AssetIndex index = AssetIndex::read(folder);
        QCOMPARE(index.find(key), folder + "/" + key + "-a.png");
        QCOMPARE(index.find(key.left(31)), QString());
        QVERIFY(index.isCurrentFor(folder));
        // The folder is compared by its path as text, so the same place with a slash at the end
        // does not count as current.
        QVERIFY(!index.isCurrentFor(folder + "/"));

        // The new entry moves the folder's modification time from an hour ago to now, which is how
        // the index is found to be out of date.
        writeFile(folder + "/" + QString(32, QLatin1Char('6')) + "-b.png", "b");
        QVERIFY(!index.isCurrentFor(folder));
        // Read within moments of a change, the folder may change again unseen: never kept.
        const AssetIndex fresh = AssetIndex::read(folder);
        // The new reading is complete, and still it is not kept: being up to date now does not
        // show that the next change will be noticed.
        QVERIFY(!fresh.find(QString(32, QLatin1Char('6'))).isEmpty());
        QVERIFY(!fresh.isCurrentFor(folder));
    }

    void settingsFile()
    {
        const QString path = appDir() + QStringLiteral("/settings.json");
        SaveNLoad store(appDir());
        QCOMPARE(store.loadQNSettings().settings, SettingsData());
        QVERIFY(!QFileInfo::exists(path));  // defaults are not written

        SettingsData changed;
        changed.sliderPos = 1.0;
        changed.totalCards = true;
        store.saveQNSettings(changed);
        store.writer().waitForIdle();
        QCOMPARE(store.loadQNSettings().settings, changed);

        writeFile(path, R"({"theme":"original","sliderPos":2})");
        const LoadedSettings bad = store.loadQNSettings();
        // The fallback is the defaults, not the settings that were saved and loaded a moment ago
        // by the same store.
        QCOMPARE(bad.settings, SettingsData());
        QCOMPARE(bad.problems.size(), 1);
        QVERIFY2(bad.problems[0].describe().contains("sliderPos"), qPrintable(bad.problems[0].describe()));
        QCOMPARE(readFile(path), QByteArray(R"({"theme":"original","sliderPos":2})"));
    }

    void rapidWritesLeaveTheLastText()
    {
        AppState state(appDir(), clock_);
        TreeManager &tree = state.sesD.treeManager;
        tree.addDeck(Deck(QStringLiteral("Busy")));
        const Item deck = tree.tree->list->at(0);
        // Each card changes the deck and so calls for another write of the same file. The test
        // asks nothing about the texts in between, only that an older one does not end up over the
        // newest.
        for (int i = 0; i < 100; ++i)
            tree.tryAddCard(QNCard("card " + QByteArray::number(i), "back"), deck.uniqueId(), {}, {});
        state.store.writer().waitForIdle();
        QCOMPARE(readFile(content(QStringLiteral("deck_Busy_data"))), deck.toJson());
        QCOMPARE(deck.deck()->list->size(), size_t(100));
    }

    void failedWriteIsReported()
    {
        AppState state(appDir(), clock_);
        state.sesD.treeManager.addDeck(Deck(QStringLiteral("D")));
        // The spy must be listening before the asset is saved, as the failure comes from the
        // writer at a time of its own.
        QSignalSpy failures(&state.store, &SaveNLoad::failed);
        state.store.saveAsset(dir_->filePath(QStringLiteral("gone.png")), QString(32, QLatin1Char('1')),
                              state.sesD.treeManager.tree->list->at(0));
        // QTRY_COMPARE runs the event loop while it waits, so a queued signal can be delivered. Of
        // the recorded signal, the first argument holds the message.
        QTRY_COMPARE(failures.count(), 1);
        QVERIFY2(failures[0][0].toString().contains("gone.png"), qPrintable(failures[0][0].toString()));
    }

    // Top-level names as the tree holds them.
    static QStringList topLevel(const TreeManager &tree)
    {
        // Keeps the order of the tree, unlike names(). It takes every item for a deck, so it suits
        // only trees without loose cards at the top.
        QStringList result;
        for (const Item &item : *tree.tree->list)
            result.append(item.deck()->name);
        return result;
    }

    void topLevelOrderLastsBetweenRuns()
    {
        {
            AppState state(appDir(), clock_);
            TreeManager &tree = state.sesD.treeManager;
            for (const char *name : {"A", "B", "C", "D", "E"})
                tree.addDeck(Deck(QString::fromLatin1(name)));
            // Looks the identifier up at the moment of the call. The moves below shift the
            // positions, so the same index can mean another deck a line later.
            const auto idAt = [&tree](size_t i) { return tree.tree->list->at(i).uniqueId(); };
            // From A B C D E, index 3 is D, which moves up to give A B D C E. D is then at index 2
            // for the next move.
            tree.tryMoveUp(idAt(3));
            tree.tryMoveUp(idAt(2));  // A D B C E
            tree.tryMoveDown(idAt(0));  // D A B C E
            const Item b = tree.tree->list->at(2);
            b.deck()->name = QStringLiteral("Bee");
            // The order is stored as folder names, and this rename moves the folder. The order
            // file has to follow, or "Bee" would lose its place at the next start.
            state.store.rewriteContent(b);
            tree.tryDeleteWhole(idAt(3));  // D A Bee E
            tree.tryMoveUnder(idAt(0));  // A (holding D) Bee E
            QCOMPARE(topLevel(tree), (QStringList{"A", "Bee", "E"}));
            state.store.writer().waitForIdle();
        }
        {
            AppState state(appDir(), clock_);
            TreeManager &tree = state.sesD.treeManager;
            QCOMPARE(topLevel(tree), (QStringList{"A", "Bee", "E"}));
            // Out of a deck to the top level, and a second order, which no listing can match as well.
            tree.tryMoveUp(tree.tree->list->at(0).deck()->list->at(0).uniqueId());  // D A Bee E
            tree.tryMoveUp(tree.tree->list->at(3).uniqueId());  // D A E Bee
            state.store.writer().waitForIdle();
        }
        // A deck folder added by hand is not in the stored order. It must still load, behind the
        // decks that are listed.
        writeFile(content(QStringLiteral("deck_Hand_data")), deckJson("Hand"));
        AppState restarted(appDir(), clock_);
        QVERIFY(restarted.problems.isEmpty());
        QCOMPARE(topLevel(restarted.sesD.treeManager), (QStringList{"D", "A", "E", "Bee", "Hand"}));
    }

    void damagedOrderFallsBackToTheFolders_data()
    {
        // The file is an object whose "folders" key lists folder names. Where the second column is
        // empty, the test makes no claim about the order, only that all the decks load.
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<QString>("first");  // the deck that must come first, if any
        QTest::newRow("not JSON") << QByteArray(R"({"folders":[)") << QString();
        QTest::newRow("not an object") << QByteArray("[]") << QString();
        QTest::newRow("no list") << QByteArray(R"({"folders":"deck_C_data"})") << QString();
        QTest::newRow("a number for a name") << QByteArray(R"({"folders":["deck_C_data",7]})") << QString();
        // The entries that match no folder, the empty one included, are passed over and the rest
        // still counts: C comes first although A and B are not listed.
        QTest::newRow("folders that are gone") << QByteArray(R"({"folders":["deck_gone_data","deck_C_data",""]})") << "C";
    }

    void damagedOrderFallsBackToTheFolders()
    {
        QFETCH(QByteArray, order);
        QFETCH(QString, first);
        for (const char *name : {"A", "B", "C"})
            writeFile(content(QStringLiteral("deck_%1_data").arg(QLatin1String(name))), deckJson(name));
        writeFile(saves() + QStringLiteral("/order.json"), order);
        QStringList changed;
        {
            AppState state(appDir(), clock_);
            TreeManager &tree = state.sesD.treeManager;
            // Unlike a damaged deck, a damaged order is not reported, as no content is lost with
            // it.
            QVERIFY(state.problems.isEmpty());
            QCOMPARE(names(tree), (QStringList{"A", "B", "C"}));
            if (!first.isEmpty())
                QCOMPARE(topLevel(tree).first(), first);
            // The next change of the order replaces the file.
            tree.tryMoveDown(tree.tree->list->at(0).uniqueId());
            // Noted after the move and compared after a restart, which shows that the damaged file
            // was replaced by a usable one.
            changed = topLevel(tree);
            state.store.writer().waitForIdle();
        }
        AppState restarted(appDir(), clock_);
        QCOMPARE(topLevel(restarted.sesD.treeManager), changed);
    }

    void killedWriterLeavesACompleteFile()
    {
        const QString path = content(QStringLiteral("deck_Big_data"));
        {
            SaveNLoad store(appDir());
            store.loadTree();
            auto deck = std::make_shared<Deck>(QStringLiteral("Big"));
            // So many cards make the file large, and its writing slow enough for a kill to fall in
            // the middle of it.
            for (int i = 0; i < 40000; ++i)
                deck->list->push_back(std::make_shared<QNCard>("<b>front " + QByteArray::number(i) + "</b> <tex>\\frac{1}{2}</tex>",
                                                               "back " + QByteArray::number(i)));
            store.saveDeck(Item(deck));
            store.writer().waitForIdle();
        }
        int killedWhileWriting = 0;
        // The lowest number of cards the next round has to exceed. It starts at the size written
        // above and rises with each round.
        size_t cards = 40000;
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            child.start(QStringLiteral(DECK_WRITER_CHILD), {appDir()});
            QVERIFY(child.waitForStarted());
            QByteArray marks;
            // The child prints a mark as it works. A final "w" is counted below as a write under
            // way, and "d" as one that is finished. Two finished writes are awaited, and ten
            // seconds without output end the wait.
            while (marks.count('d') < 2 && child.waitForReadyRead(10000))
                marks += child.readAllStandardOutput();
            QVERIFY2(marks.count('d') >= 2, "the child never finished a write");
            // The delays run through 0, 7, 14, 21, 28 and 35 milliseconds, so that the kills fall
            // at different points of a write.
            QThread::msleep(7 * round);
            child.kill();
            QVERIFY(child.waitForFinished());
            // Marks printed just before the kill may still be unread. Without them the last mark
            // could be an old one, and the count of interrupted writes would be wrong.
            marks += child.readAllStandardOutput();
            // Nothing went wrong in the child before it was killed, sanitizer reports included.
            const QByteArray errors = child.readAllStandardError();
            QVERIFY2(errors.isEmpty(), errors.constData());
            killedWhileWriting += marks.endsWith('w') ? 1 : 0;

            auto read = readFileForJson(path);
            QVERIFY(read.ok());
            auto deck = Deck::fromJson(read.value());
            QVERIFY2(deck.ok(), qPrintable(deck.error()));
            // Whatever the kill interrupted, the file must parse and hold more cards than in the
            // round before. An unchanged count would mean that the finished writes had not reached
            // it.
            QVERIFY(deck.value()->list->size() > cards);
            cards = deck.value()->list->size();
        }
        // If every kill had fallen between two writes, the rounds above would have shown nothing,
        // so at least one has to hit a write.
        QVERIFY(killedWhileWriting > 0);
    }
};

QUENNEL_TEST_MAIN(TestStorage)
#include "test_storage.moc"
