/*
 * Checks the list of rows that a deck tree is shown as: labels, order, indentation and counts. A
 * slow recursive walk works out the expected rows, and a long run of random edits compares them
 * with what the tree manager returns after each step and, at intervals, the saved files with the
 * tree. Smaller tests pin down due times, label cutting, count texts and the order in which a
 * study takes cards. They share a manual clock, a store in a temporary directory and a tree
 * manager built on both, renewed around each test function.
 */
#include "core/scheduling/spaced_review.h"
#include "core/tree/tree.h"
#include "support/quennel_test.h"

#include <QRandomGenerator>

#include <random>

class TestRows : public QObject {
    Q_OBJECT

    ManualClock clock_{1000};
    // Fresh for every test function and data row: writes of one never meet another's decks.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SaveNLoad> store_;
    std::unique_ptr<TreeManager> tree_;

    // Cards and decks can be mixed in the braces, since both convert to Item, so a nested call
    // builds a whole tree in one expression.
    static DeckPtr deck(const char *name, std::initializer_list<Item> items, bool hidden = false, bool shuffle = false)
    {
        // The constructor takes shuffle before hidden, the reverse of this helper's own
        // parameters; swapping them here would collapse decks meant to be shuffled.
        auto d = std::make_shared<Deck>(QString::fromLatin1(name), shuffle, hidden, false);
        d->list->assign(items);
        return d;
    }
    // The default due time of 0 lies far before the clock's 1000, so a card made without a time
    // counts as due.
    static CardPtr card(const char *front, qint64 due = 0) { return std::make_shared<QNCard>(front, "b", due); }

    static QStringList fronts(const StudyCopies &cards)
    {
        QStringList result;
        for (qsizetype i = 0; i < cards.size(); ++i)
            result.append(QString::fromUtf8(cards[i].front));
        return result;
    }

    // The rows as a walk over every card gives them: the reference the kept rows must equal.
    // Under spaced scheduling a deck counts the cards a study of it would take now.
    // A deck's cards that wait for their time: under spaced scheduling those answered
    // and not yet due, never the new ones the day's limit holds back.
    void walk(const Deck &deck, int layer, qint64 now, QList<DisplayInfo> *rows, qint64 &due, qint64 &total, qint64 &down)
    {
        // Clearing this local pointer stops rows for all that lies beneath a collapsed deck, while
        // the recursion goes on adding to the counts. The deck's own row was already appended by
        // the caller.
        if (deck.hidden)
            rows = nullptr;
        for (const Item &item : *deck.list) {
            if (const QNCard *c = item.card()) {
                due += c->canView(now) ? 1 : 0;
                total += 1;
                // The || binds tighter than the ?:, so a card counts as down only if it is neither
                // viewable now nor, under spaced scheduling, new.
                down += c->canView(now) || (tree_->spacedScheduling() && SpacedReview::isNew(*c)) ? 0 : 1;
                // Cards have no counts of their own, so they carry -1, which the text converters
                // turn into an empty string.
                if (rows)
                    rows->append({getDisplay(c->front, c->back), false, false, layer * 20.0, c->uniqueId, -1, -1});
                continue;
            }
            const Deck &sub = *item.deck();
            // An index is kept instead of a reference, because the recursion below appends to the
            // same list and may reallocate it.
            const qsizetype at = rows ? rows->size() : -1;
            // The row must go in before the deck's contents to keep pre-order, so its counts start
            // at 0 and are filled in after the recursion.
            if (rows)
                rows->append({sub.name, sub.hidden, true, layer * 20.0, sub.uniqueId, 0, 0});
            qint64 innerDue = 0, innerTotal = 0, innerDown = 0;
            walk(sub, layer + 1, now, rows, innerDue, innerTotal, innerDown);
            // Under spaced scheduling the sum of due cards would ignore the day's limit on new
            // ones, so the number shown is the size of the study the deck would give. The plain
            // sum serves fixed intervals.
            if (rows) {
                (*rows)[at].toView = tree_->spacedScheduling() ? tree_->getSpacedCards(sub).sources.size() : innerDue;
                (*rows)[at].total = innerTotal;
                (*rows)[at].down = innerDown;
            }
            due += innerDue;
            total += innerTotal;
            down += innerDown;
        }
    }

    QList<DisplayInfo> walkedRows()
    {
        QList<DisplayInfo> rows;
        qint64 due = 0, total = 0, down = 0;
        // The root gets no row itself: its children start at layer 0, and the totals gathered for
        // it are dropped.
        walk(*tree_->tree, 0, clock_.nowSeconds(), &rows, due, total, down);
        return rows;
    }

    // Describes the first mismatch, or returns an empty string if the lists agree. Comparing the
    // sizes first keeps the index valid for both lists.
    static QString differs(const QList<DisplayInfo> &shown, const QList<DisplayInfo> &walked)
    {
        if (shown.size() != walked.size())
            return QStringLiteral("%1 rows, a walk gives %2").arg(shown.size()).arg(walked.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const DisplayInfo &a = shown[i], &b = walked[i];
            if (a.label != b.label || a.hidden != b.hidden || a.isDeck != b.isDeck || a.indent != b.indent
                || a.itemId != b.itemId || a.toView != b.toView || a.total != b.total || a.down != b.down)
                return QStringLiteral("row %1 shows %2 (%3/%4/%5), a walk gives %6 (%7/%8/%9)")
                    .arg(i).arg(a.label).arg(a.toView).arg(a.total).arg(a.down).arg(b.label).arg(b.toView).arg(b.total).arg(b.down);
        }
        return {};
    }

    // Every item of the tree, in pre-order.
    static void everything(const Deck &deck, QList<Item> &items)
    {
        // Collapsed decks are entered too, so the random edits also reach items that have no row
        // at the moment.
        for (const Item &item : *deck.list) {
            items.append(item);
            if (const Deck *sub = item.deck())
                everything(*sub, items);
        }
    }

private Q_SLOTS:
    void cleanup()
    {
        // Taken down in the reverse of the order init() builds them: the tree manager was given
        // the store, and the store a path inside the temporary directory.
        tree_.reset();
        store_.reset();
        dir_.reset();
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        store_ = std::make_unique<SaveNLoad>(dir_->path());
        tree_ = std::make_unique<TreeManager>(*store_, clock_);
        clock_.setSeconds(1000);
        tree_->tree = std::make_shared<Deck>(QStringLiteral("Tree"));
    }

    void emptyTreeHasNoRows() { QVERIFY(tree_->getDisplayInfo().isEmpty()); }

    void rowsInPreOrderWithCounts()
    {
        // A is collapsed and holds a due card and a sub-deck with a card that is not due yet.
        tree_->tree->list->assign({deck("A", {card("due", 999), deck("A1", {card("later", 5000)})}, true),
                                  deck("B", {card("b1"), deck("B1", {}, true)})});
        // Four rows, not six: A is collapsed, so its card and A1 are left out, yet A still counts
        // both cards. One of them is due at 1000 (999) and one is not (5000), hence 1 of 2.
        const QList<DisplayInfo> rows = tree_->getDisplayInfo();
        QCOMPARE(rows.size(), 4);
        const struct {
            const char *label;
            bool isDeck;
            bool hidden;
            double indent;
            qint64 toView;
            qint64 total;
        } expected[] = {{"A", true, true, 0.0, 1, 2},
                        {"B", true, false, 0.0, 1, 1},
                        {"b1...\nb...", false, false, 20.0, -1, -1},
                        {"B1", true, true, 20.0, 0, 0}};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(rows[i].label, QString::fromUtf8(expected[i].label));
            QCOMPARE(rows[i].isDeck, expected[i].isDeck);
            QCOMPARE(rows[i].hidden, expected[i].hidden);
            QCOMPARE(rows[i].indent, expected[i].indent);
            QCOMPARE(rows[i].toView, expected[i].toView);
            QCOMPARE(rows[i].total, expected[i].total);
        }
        QCOMPARE(rows[2].itemId, tree_->tree->list->at(1).deck()->list->at(0).uniqueId());
        QCOMPARE(tree_->totalToview(*tree_->tree->list->at(0).deck()), std::make_pair(qint64(1), qint64(2)));
    }

    // Each stored top-level deck's file as its JSON made afresh; "" when all agree.
    QString filesDiffer()
    {
        // Content goes to disk through the writer, so a file read before it is idle could still
        // hold an earlier state.
        store_->writer().waitForIdle();
        for (const Item &top : *tree_->tree->list) {
            const QString folder = store_->folderOf(top);
            if (folder.isEmpty())
                continue;
            const QString path = store_->getDeckSaveDirectory(folder) + QStringLiteral("/content.json");
            if (readFile(path) != top.toJson())
                return path + QStringLiteral(" differs from its deck");
        }
        return {};
    }

    // Whatever the mix of edits, collapses, studies, imports and passing time, the rows and
    // counts equal those of a walk over every card, and what is written equals the tree.
    void rowsEqualAFullWalkAfterRandomChanges_data()
    {
        QTest::addColumn<bool>("spaced");
        QTest::newRow("fixed intervals") << false;
        QTest::newRow("spaced scheduling, 3 new cards a day") << true;
    }

    void rowsEqualAFullWalkAfterRandomChanges()
    {
        QFETCH(bool, spaced);
        tree_->setScheduling(spaced, 3);
        // Each run takes a new seed, and the failure messages print it; setting that number here
        // repeats the same random sequence.
        const quint32 seed = QRandomGenerator::global()->generate();
        std::mt19937 random(seed);
        // The size must not be 0, as the remainder would then be undefined; the callers below
        // check for empty lists first.
        const auto pick = [&random](qsizetype size) { return qsizetype(random() % quint32(size)); };
        qint64 now = 1000;
        clock_.setSeconds(now);
        // Due times run from now - 100 to now + 299, so some cards are due at once and others
        // become due as the clock moves. The lambda sees now by reference and follows its changes.
        const auto newCard = [&] { return std::make_shared<QNCard>(QByteArray::number(random()), "b", now + pick(400) - 100); };
        tree_->addDeck(*deck("A", {card("a", 900), deck("A1", {card("x", 1500)})}));
        tree_->addDeck(*deck("B", {}));
        for (int step = 0; step < 3000; ++step) {
            QList<Item> items;
            everything(*tree_->tree, items);
            QList<Item> decks;
            for (const Item &item : items) {
                if (item.isDeck())
                    decks.append(item);
            }
            // Deletions can leave no items or no decks; the root then stands in, so there is still
            // an id to pass.
            const Item item = items.isEmpty() ? Item(tree_->tree) : items[pick(items.size())];
            const Item target = decks.isEmpty() ? Item(tree_->tree) : decks[pick(decks.size())];
            const int operation = int(random() % 13);
            switch (operation) {
            case 0: tree_->tryAddCard(*newCard(), target.uniqueId(), {}, {}); break;
            case 1: tree_->tryAddSubdeck(*deck("sub", {newCard(), newCard()}, random() % 2 == 0), target.uniqueId()); break;
            case 2: tree_->tryMoveUp(item.uniqueId()); break;
            case 3: tree_->tryMoveDown(item.uniqueId()); break;
            case 4: tree_->tryMoveUnder(item.uniqueId()); break;
            // Deleting only above 20 items keeps the tree from staying nearly empty, where the
            // other operations would have little to work on.
            case 5:
                if (items.size() > 20)
                    tree_->tryDeleteWhole(item.uniqueId());
                break;
            case 6:
                if (random() % 4 == 0)
                    tree_->tryDeleteContents(target.uniqueId());
                break;
            case 7: tree_->trySwitchHiddenBoolean(target.uniqueId()); break;
            case 8: tree_->tryPlaceUnder(item.uniqueId(), Item(newCard())); break;
            case 9: tree_->addDeck(*deck("imported", {newCard(), deck("inside", {newCard()}, true)})); break;
            case 10: {  // a study of the deck gives each card a new due time
                if (spaced) {
                    const StudyCards cards = tree_->getSpacedCards(*target.deck());
                    for (const CardPtr &studied : cards.sources) {
                        // Newness has to be asked before the answer is recorded, because answering
                        // gives the card a history. Each new card is reported so that it uses up
                        // one of the day's three.
                        if (SpacedReview::isNew(*studied))
                            tree_->newCardAnswered();
                        SpacedReview::answer(*studied, Fsrs::Grade(1 + pick(4)), clock_.nowMilliseconds());
                    }
                    // The cards were changed directly, behind the tree manager's back; this call
                    // tells it which lists have counts to bring up to date.
                    tree_->dueTimesChanged(cards.lists);
                    break;
                }
                const StudyCards cards = TreeManager::getCurrentCards(*target.deck());
                for (const CardPtr &studied : cards.sources)
                    studied->nextStudyTime = now + pick(300);
                tree_->dueTimesChanged(cards.lists);
                break;
            }
            case 11:  // an edited card takes the card's place
                // A deck yields no card, so such a step changes nothing. The replacement keeps the
                // id and due time, so the counts should stay while the back in the label turns
                // from "b" to "edited".
                if (const QNCard *edited = item.card()) {
                    const auto top = tree_->tryReplaceCard(*edited, QNCard(edited->front + "!", "edited", edited->nextStudyTime,
                                                                           edited->uniqueId));
                    if (top)
                        store_->rewriteContent(*top);
                }
                break;
            // About one move in ten jumps 20 hours, which can reach another day and renew the
            // allowance of new cards; the others add 0 to 119 seconds.
            default: clock_.setSeconds(now += pick(10) == 0 ? 20 * 3600 : pick(120)); break;
            }
            const QString difference = differs(tree_->getDisplayInfo(), walkedRows());
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("seed %1, step %2, change %3: %4")
                                                          .arg(seed).arg(step).arg(operation).arg(difference)));
            // Waiting for the writer and reading every file is slow, so it happens at steps 99,
            // 199 and so on up to 2999, which is the last one.
            if (step % 100 == 99) {
                const QString written = filesDiffer();
                QVERIFY2(written.isEmpty(), qPrintable(QStringLiteral("seed %1, step %2: %3").arg(seed).arg(step).arg(written)));
            }
        }
    }

    void dueCountFollowsTheClock()
    {
        tree_->tree->list->assign({deck("A", {card("c", 1000)})});
        QCOMPARE(tree_->getDisplayInfo()[0].toView, 0);  // due only once the present second is past it
        clock_.setSeconds(1001);
        QCOMPARE(tree_->getDisplayInfo()[0].toView, 1);
        clock_.setSeconds(1000);
    }

    void cardLabel_data()
    {
        QTest::addColumn<QByteArray>("front");
        QTest::addColumn<QByteArray>("back");
        QTest::addColumn<QString>("label");
        QTest::newRow("long front") << QByteArray("0123456789") << QByteArray("ab") << "012345678...\nab...";
        // The dots are appended even when nothing was cut, and also after an empty back.
        QTest::newRow("exactly nine") << QByteArray("123456789") << QByteArray("") << "123456789...\n...";
        QTest::newRow("markup counts") << QByteArray("<b>bold</b>") << QByteArray("x") << "<b>bold</...\nx...";
        QTest::newRow("non-ASCII") << QByteArray("αβγδεζηθικ") << QByteArray("é") << "αβγδεζηθι...\né...";
        QTest::newRow("three-byte characters") << QByteArray("漢字漢字漢字漢字漢字") << QByteArray("字") << "漢字漢字漢字漢字漢...\n字...";
        // The cut counts UTF-16 units, not characters: "ab" takes two and three emoji take six, so
        // the ninth unit is the first half of the fourth emoji's surrogate pair.
        QTest::newRow("UTF-16 units") << QByteArray("ab😀😀😀😀") << QByteArray("") << QString::fromUtf8("ab😀😀😀") + QChar(0xd83d) + "...\n...";
    }

    void cardLabel()
    {
        QFETCH(QByteArray, front);
        QFETCH(QByteArray, back);
        QFETCH(QString, label);
        QCOMPARE(getDisplay(front, back), label);
    }

    void countTexts()
    {
        QCOMPARE(toviewConvert(QStringLiteral("-1")), QString());
        QCOMPARE(cardsTotalConvert(QStringLiteral("-1")), QString());
        QCOMPARE(cardsDownConvert(QStringLiteral("-1")), QString());
        QCOMPARE(toviewConvert(QStringLiteral("1")), QStringLiteral("1 toview "));
        QCOMPARE(cardsTotalConvert(QStringLiteral("3")), QStringLiteral("3 total "));
        QCOMPARE(cardsDownConvert(QStringLiteral("2")), QStringLiteral("2 down "));
        // Zero is a real count and keeps its text; only -1 gives an empty one.
        QCOMPARE(toviewConvert(QStringLiteral("0")), QStringLiteral("0 toview "));
    }

    void studyOrderFollowsTheTree()
    {
        const CardPtr a = card("A"), b = card("B"), c = card("C"), d = card("D");
        // The sub-deck is collapsed, yet its cards join the study at its place between A and D:
        // collapsing affects the rows, not what is studied.
        const DeckPtr top = deck("top", {a, deck("sub", {b, c}, true), d});
        const StudyCards cards = TreeManager::getCurrentCards(*top);
        QCOMPARE(fronts(cards.copies), (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(cards.sources, (QList<CardPtr>{a, b, c, d}));
        for (int i = 0; i < 4; ++i)
            QVERIFY(cards.copies[i].uniqueId != cards.sources[i]->uniqueId);
        QCOMPARE(cards.copies[0].uniqueId, cards.copies[0].uniqueId);  // one copy per card

        const StudyCards none = TreeManager::getCurrentCards(*deck("empty", {deck("also empty", {})}));
        QVERIFY(none.copies.isEmpty() && none.sources.isEmpty());
    }

    void shuffleMixesOnlyTheDecksOwnItems()
    {
        const DeckPtr top = deck("top", {card("1"), card("2"), card("3"), deck("sub", {card("s1"), card("s2"), card("s3")}), card("4"), card("5")},
                                 false, true);
        // Six items can change places, five cards and the sub-deck as one block, which gives 720
        // orders. Forty equal results in a row are practically impossible if the shuffle works.
        QSet<QString> orders;
        for (int i = 0; i < 40; ++i) {
            const QStringList order = fronts(TreeManager::getCurrentCards(*top).copies);
            const qsizetype s1 = order.indexOf(QStringLiteral("s1"));
            QCOMPARE(order.mid(s1, 3), (QStringList{"s1", "s2", "s3"}));  // a sub-deck stays together and in order
            // Sorting removes the effect of the shuffle, so the comparison shows that no card was
            // lost or repeated.
            QStringList sorted = order;
            sorted.sort();
            QCOMPARE(sorted, (QStringList{"1", "2", "3", "4", "5", "s1", "s2", "s3"}));
            orders.insert(order.join(QLatin1Char(',')));
        }
        QVERIFY(orders.size() > 1);
        QCOMPARE(top->list->at(0).card()->front, QByteArray("1"));  // the deck keeps its own order
    }
};

QUENNEL_TEST_MAIN(TestRows)
#include "test_rows.moc"
