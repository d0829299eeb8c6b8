/*
 * Runs tree edits against a real application state on a temporary folder, then checks both the
 * lists in memory and the saves folder on disk. Each test starts from the same small tree built in
 * init, finds items by their path of names, and calls one or more edits on the tree manager.
 * Writes go through a queue, so it has to be drained before the disk is compared or a second state
 * is built on the same folder. A snapshot of inodes taken at the end of the setup tells which
 * top-level folders an edit wrote or removed.
 */
#include "gui/session/app_state.h"
#include "support/quennel_test.h"

#include <sys/stat.h>

// What an edit did to the saves folder: content files replaced or created, folders removed.
class FolderWatch {
public:
    explicit FolderWatch(QString saves) : saves_(std::move(saves)) { before_ = inodes(); }

    QStringList written() const
    {
        QStringList result;
        const auto now = inodes();
        for (auto it = now.begin(); it != now.end(); ++it) {
            // A folder missing from the snapshot reads as inode 0 here, so a newly created folder
            // counts as written too.
            if (before_.value(it.key()) != it.value())
                result.append(it.key());
        }
        // QHash iterates in no fixed order; sorting lets tests compare with a literal list, which
        // must itself be in sorted order.
        result.sort();
        return result;
    }

    QStringList removed() const
    {
        QStringList result;
        const auto now = inodes();
        for (auto it = before_.begin(); it != before_.end(); ++it) {
            if (!now.contains(it.key()))
                result.append(it.key());
        }
        return result;
    }

private:
    // Every write replaces the file, so a new inode means a new write.
    QHash<QString, quint64> inodes() const
    {
        // Keyed by folder name. A folder without a content.json is left out, so it counts as
        // removed if it had one in the snapshot.
        QHash<QString, quint64> result;
        for (const QString &folder : QDir(saves_).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            struct stat info {};
            if (::stat(QFile::encodeName(saves_ + QLatin1Char('/') + folder + QStringLiteral("/content.json")).constData(), &info) == 0)
                result.insert(folder, quint64(info.st_ino));
        }
        return result;
    }

    QString saves_;
    // Taken once and not refreshed, so results add up over a test: a second check must also list
    // the folders written before the first.
    QHash<QString, quint64> before_;
};

class TestTreeManager : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    // Declared after dir_, so it is destroyed first and its folder outlives it.
    std::unique_ptr<AppState> state_;
    std::unique_ptr<FolderWatch> watch_;
    const QString key_ = QStringLiteral("11111111111111111111111111111111");  // a2's picture
    const QString keyB_ = QStringLiteral("22222222222222222222222222222222");  // b1's picture

    TreeManager &tree() { return state_->sesD.treeManager; }
    QString saves() const { return dir_->path() + QStringLiteral("/saves"); }
    // Blocks until the queued writes are done; reading the saves folder earlier could see the
    // state before the edit.
    void drain() { state_->store.writer().waitForIdle(); }

    // A path of names from the root, e.g. {"B", "B1"}; cards are named by their front.
    Item at(const QStringList &path)
    {
        std::optional<Item> found;
        const Deck *deck = tree().tree.get();
        for (const QString &name : path) {
            // Reset at each level, so a name missing here cannot pass with the match of the level
            // above. If two items of a list share a name, the last one wins.
            found.reset();
            for (const Item &item : *deck->list) {
                const QString itemName = item.isDeck() ? item.deck()->name : QString::fromUtf8(item.card()->front);
                if (itemName == name)
                    found = item;
            }
            if (!found)
                qFatal("no item %s", qPrintable(path.join(QLatin1Char('/'))));
            deck = found->deck();
        }
        return *found;
    }
    ItemId idOf(const QStringList &path) { return at(path).uniqueId(); }

    // Names in one list, cards by their front.
    QStringList listOf(const Deck &deck)
    {
        QStringList names;
        for (const Item &item : *deck.list)
            names.append(item.isDeck() ? item.deck()->name : QString::fromUtf8(item.card()->front));
        return names;
    }
    // An empty path means the root's own list, which at() cannot give because it needs at least
    // one name.
    QStringList listAt(const QStringList &path) { return listOf(path.isEmpty() ? *tree().tree : *at(path).deck()); }

    // The deck as the next start reads it from its folder.
    QStringList storedList(const QString &folder)
    {
        // Parses the file afresh instead of asking the tree, so an edit that changed only memory
        // shows up as a difference. Only the first level of the deck is listed.
        auto deck = Deck::fromJson(readFile(saves() + QLatin1Char('/') + folder + QStringLiteral("/content.json")));
        return deck.ok() ? listOf(*deck.value()) : QStringList{QStringLiteral("unreadable")};
    }

    void startWatching()
    {
        // Writes still queued from the setup would otherwise land after the snapshot and be blamed
        // on the edit under test.
        drain();
        watch_ = std::make_unique<FolderWatch>(saves());
    }
    // Both lists are exact: a folder written without need fails the test just as a missing write
    // does.
    void expectDisk(const QStringList &written, const QStringList &removed = {})
    {
        drain();
        QCOMPARE(watch_->written(), written);
        QCOMPARE(watch_->removed(), removed);
    }

private Q_SLOTS:
    // A: cards a1, a2 (a2 shows a picture); B: B1 (card b1 showing another picture), B2 (empty); C: empty.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        writeFile(dir_->filePath(QStringLiteral("cat.png")), "meow");
        // The picture's key stands between the exclamation marks in the card's text, and the same
        // key is passed to tryAddCard beside the source file. The stored copy is named by key and
        // file name, as in key-cat.png.
        auto picture = [](const QString &key) { return "<img src=\"!!!!!" + key.toLatin1() + "!!!!!\">"; };
        for (const char *name : {"A", "B", "C"})
            tree().addDeck(Deck(QString::fromLatin1(name)));
        tree().tryAddCard(QNCard("a1", "x"), idOf({"A"}), {}, {});
        tree().tryAddCard(QNCard("a2", picture(key_)), idOf({"A"}), {dir_->filePath(QStringLiteral("cat.png"))}, {key_});
        tree().tryAddSubdeck(Deck(QStringLiteral("B1")), idOf({"B"}));
        tree().tryAddSubdeck(Deck(QStringLiteral("B2")), idOf({"B"}));
        tree().tryAddCard(QNCard("b1", picture(keyB_)), idOf({"B", "B1"}), {dir_->filePath(QStringLiteral("cat.png"))}, {keyB_});
        startWatching();
    }

    void cleanup()
    {
        // The state has to finish and go before the next init replaces dir_, which deletes the
        // folder it writes to.
        drain();
        state_.reset();
    }

    // A card of the root's list is stored in a folder of its own, which its edit keeps.
    void editedTopLevelCardIsWrittenToItsFolder()
    {
        tree().tryPlaceUnder(idOf({"A"}), Item(std::make_shared<QNCard>("solo", "x")));
        drain();
        const Item card = at({"solo"});
        // The new card is given the old card's identifier, so it takes its place in the tree. The
        // replacement hands back the top-level item, and the test itself then asks the store to
        // write it.
        const auto top = tree().tryReplaceCard(*card.card(), QNCard("solo edited", "y", 0, card.uniqueId()));
        QVERIFY(top);
        state_->store.rewriteContent(*top);
        drain();
        // The new state reads the folder before the assignment destroys the old one, so the edit
        // must already be on disk; hence the drain just above.
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        QVERIFY(listAt({}).contains(QStringLiteral("solo edited")));
        QVERIFY(!listAt({}).contains(QStringLiteral("solo")));
    }

    void addsSubdeckOnlyWhereAsked()
    {
        tree().tryAddSubdeck(Deck(QStringLiteral("New")), idOf({"B", "B1"}));
        QCOMPARE(listAt({"B", "B1"}), (QStringList{"b1", "New"}));
        QCOMPARE(listAt({"B", "B2"}), QStringList());
        expectDisk({"deck_B_data"});
        // The stored list of B is unchanged because New went one level deeper, into B1, which is
        // kept inside B's own file.
        QCOMPARE(storedList(QStringLiteral("deck_B_data")), (QStringList{"B1", "B2"}));
    }

    void addsCardWithItsAssets()
    {
        QCOMPARE(state_->store.getLocalPath(key_, at({"A"})),
                 saves() + QStringLiteral("/deck_A_data/assets/") + key_ + QStringLiteral("-cat.png"));
        tree().tryAddCard(QNCard("a3", "y"), idOf({"A"}), {}, {});
        expectDisk({"deck_A_data"});
        QCOMPARE(storedList(QStringLiteral("deck_A_data")), (QStringList{"a1", "a2", "a3"}));
    }

    void movesUpWithinAList()
    {
        // B swaps with A, yet only B's folder is expected to be written; A's stays untouched.
        tree().tryMoveUp(idOf({"B"}));
        QCOMPARE(listAt({}), (QStringList{"B", "A", "C"}));
        expectDisk({"deck_B_data"});  // the moved deck, content unchanged

        tree().tryMoveUp(idOf({"A", "a2"}));
        QCOMPARE(listAt({"A"}), (QStringList{"a2", "a1"}));
        // B is still listed from the first move, since both checks compare with the same snapshot.
        expectDisk({"deck_A_data", "deck_B_data"});
    }

    void movesUpOutToTheTopLevelWithItsAssets()
    {
        // B1 is first in B, so moving up takes it out of B and puts it just before B in the root's
        // list. It gets a folder of its own, and B is written again without it.
        tree().tryMoveUp(idOf({"B", "B1"}));
        QCOMPARE(listAt({}), (QStringList{"A", "B1", "B", "C"}));
        expectDisk({"deck_B1_data", "deck_B_data"});
        QCOMPARE(storedList(QStringLiteral("deck_B_data")), QStringList{"B2"});
        QCOMPARE(storedList(QStringLiteral("deck_B1_data")), QStringList{"b1"});
        QCOMPARE(state_->store.getLocalPath(keyB_, at({"B1"})),
                 saves() + QStringLiteral("/deck_B1_data/assets/") + keyB_ + QStringLiteral("-cat.png"));
        // The picture is copied, not moved: B's folder still has its file after the card has left.
        QCOMPARE(state_->store.getLocalPath(keyB_, at({"B"})),
                 saves() + QStringLiteral("/deck_B_data/assets/") + keyB_ + QStringLiteral("-cat.png"));
    }

    void movesUpOutOfASubdeck()
    {
        tree().tryMoveUp(idOf({"B", "B1", "b1"}));
        QCOMPARE(listAt({"B"}), (QStringList{"b1", "B1", "B2"}));
        expectDisk({"deck_B_data"});
        // The card left B1 but stayed within B, so no fourth folder may appear beside those of A,
        // B and C.
        QCOMPARE(QDir(saves()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
    }

    void placesAnItemBeforeAnother()
    {
        tree().tryPlaceUnder(idOf({"B", "B2"}), Item(std::make_shared<Deck>(QStringLiteral("Placed"))));
        QCOMPARE(listAt({"B"}), (QStringList{"B1", "Placed", "B2"}));
        expectDisk({"deck_B_data"});
        tree().tryPlaceUnder(idOf({"C"}), Item(std::make_shared<Deck>(QStringLiteral("New top"))));
        QCOMPARE(listAt({}), (QStringList{"A", "B", "New top", "C"}));
        // The space in the deck's name becomes an underscore in its folder's name. C, before which
        // it was placed, is not written.
        expectDisk({"deck_B_data", "deck_New_top_data"});
    }

    void staysWhenItCannotMoveUp()
    {
        tree().tryMoveUp(idOf({"A"}));              // the first top-level deck
        tree().tryMoveUp(idOf({"A", "a1"}));        // a card does not leave its top-level deck
        tree().tryMoveUp(ItemId::none());
        QCOMPARE(listAt({}), (QStringList{"A", "B", "C"}));
        QCOMPARE(listAt({"A"}), (QStringList{"a1", "a2"}));
        // Refused moves must not write either, so even a rewrite with equal content would fail
        // here.
        expectDisk({});
    }

    void movesDown()
    {
        tree().tryMoveDown(idOf({"C"}));  // already last
        expectDisk({});
        tree().tryMoveDown(idOf({"A", "a1"}));  // a card moves down like a deck
        QCOMPARE(listAt({"A"}), (QStringList{"a2", "a1"}));
        expectDisk({"deck_A_data"});
        tree().tryMoveDown(idOf({"A"}));
        QCOMPARE(listAt({}), (QStringList{"B", "A", "C"}));
    }

    void movesATopLevelDeckUnderTheNextWithItsAssets()
    {
        // A enters the next deck, B, as its first item. Its own folder goes away, so its picture
        // has to be found in B's folder afterwards.
        tree().tryMoveUnder(idOf({"A"}));
        QCOMPARE(listAt({}), (QStringList{"B", "C"}));
        QCOMPARE(listAt({"B"}), (QStringList{"A", "B1", "B2"}));
        expectDisk({"deck_B_data"}, {"deck_A_data"});
        QVERIFY(!QFileInfo::exists(saves() + QStringLiteral("/deck_A_data")));
        QCOMPARE(storedList(QStringLiteral("deck_B_data")), (QStringList{"A", "B1", "B2"}));
        QCOMPARE(state_->store.getLocalPath(key_, at({"B"})),
                 saves() + QStringLiteral("/deck_B_data/assets/") + key_ + QStringLiteral("-cat.png"));
    }

    void movesUnderOnlyIntoADeck()
    {
        tree().tryMoveUnder(idOf({"A", "a1"}));  // followed by a card
        tree().tryMoveUnder(idOf({"A", "a2"}));  // last of its list
        // C is the last top-level deck, so nothing follows it to move into.
        tree().tryMoveUnder(idOf({"C"}));
        expectDisk({});
        tree().tryMoveUnder(idOf({"B", "B1"}));  // into the empty B2
        QCOMPARE(listAt({"B"}), QStringList{"B2"});
        QCOMPARE(listAt({"B", "B2"}), QStringList{"B1"});
        expectDisk({"deck_B_data"});
    }

    void deletesWhole()
    {
        tree().tryDeleteWhole(idOf({"B", "B1", "b1"}));
        expectDisk({"deck_B_data"});
        // Deleting the card that shows the picture leaves the file in place; only deleting a whole
        // top-level deck, as below, takes its folder along.
        QVERIFY(QFileInfo::exists(saves() + QStringLiteral("/deck_B_data/assets/") + keyB_ + QStringLiteral("-cat.png")));
        tree().tryDeleteWhole(idOf({"A"}));
        QCOMPARE(listAt({}), (QStringList{"B", "C"}));
        expectDisk({"deck_B_data"}, {"deck_A_data"});
        QVERIFY(!QFileInfo::exists(saves() + QStringLiteral("/deck_A_data")));
    }

    void deletesContents()
    {
        tree().tryDeleteContents(idOf({"A", "a1"}));  // only decks
        expectDisk({});
        tree().tryDeleteContents(idOf({"B"}));
        QCOMPARE(listAt({"B"}), QStringList());
        // A is checked as well, to show that emptying B did not reach its neighbour.
        QCOMPARE(listAt({"A"}), (QStringList{"a1", "a2"}));
        expectDisk({"deck_B_data"});
        QVERIFY(QFileInfo::exists(saves() + QStringLiteral("/deck_B_data/assets/") + keyB_ + QStringLiteral("-cat.png")));
        tree().tryDeleteContents(idOf({"C"}));  // already empty, written all the same
        expectDisk({"deck_B_data", "deck_C_data"});
    }

    void collapsingWritesNothing()
    {
        tree().trySwitchHiddenBoolean(idOf({"B"}));
        QVERIFY(at({"B"}).deck()->hidden);
        expectDisk({});
        // The switch lives only in memory, so a fresh start shows the deck open again.
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        QVERIFY(!at({"B"}).deck()->hidden);  // stored with hiddenByDefault false
    }

    void findsItemsAndTheirTopLevelDecks()
    {
        QCOMPARE(tree().getItemFromId(idOf({"A", "a2"}))->card()->front, QByteArray("a2"));
        QCOMPARE(tree().getTopDeckFromId(idOf({"A", "a2"}))->uniqueId(), idOf({"A"}));
        QCOMPARE(tree().getTopDeckFromId(idOf({"B", "B1", "b1"}))->uniqueId(), idOf({"B"}));
        // An identifier that matches nothing gives a null result from both lookups.
        QVERIFY(!tree().getItemFromId(ItemId::none()));
        QVERIFY(!tree().getTopDeckFromId(ItemId::none()));
    }

    void editsActAtEveryCopyOfADuplicatedIdentifier()
    {
        // A deck imported twice keeps its inner identifiers in both copies.
        const QByteArray shared = R"({"type":"item","name":"Imported","id":"top","list":[{"type":"item","name":"Inner","id":"inner"}]})";
        tree().addDeck(*Deck::fromJson(shared).value());
        tree().addDeck(*Deck::fromJson(shared).value());
        // Takes a new snapshot, so that the folders created by the two imports do not count as
        // written by the edit below.
        startWatching();
        const ItemId inner = ItemId::fromText(QByteArrayView("inner"));
        // The copies follow A, B and C, so they sit at positions 3 and 4.
        const Item first = tree().tree->list->at(3);
        // Compares addresses: a lookup by a shared identifier returns the deck in the first copy,
        // while the edit below must reach both.
        QCOMPARE(tree().getItemFromId(inner)->deck(), first.deck()->list->at(0).deck());
        tree().tryAddCard(QNCard("twice", "x"), inner, {}, {});
        QCOMPARE(first.deck()->list->at(0).deck()->list->size(), size_t(1));
        QCOMPARE(tree().tree->list->at(4).deck()->list->at(0).deck()->list->size(), size_t(1));
        // The second import has the same name and gets a number in its folder's name. It sorts
        // first because the digit comes before the letter d.
        expectDisk({"deck_Imported_2_data", "deck_Imported_data"});
    }
};

QUENNEL_TEST_MAIN(TestTreeManager)
#include "test_tree_manager.moc"
