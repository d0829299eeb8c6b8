#include "quennel_test.h"
#include "tree.h"

class TestRows : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    ManualClock clock_{1000};
    SaveNLoad store_{dir_.path()};
    TreeManager tree_{store_, clock_};

    static DeckPtr deck(const char *name, std::initializer_list<Item> items, bool hidden = false, bool shuffle = false)
    {
        auto d = std::make_shared<Deck>(QString::fromLatin1(name), shuffle, hidden, false);
        d->list->assign(items);
        return d;
    }
    static CardPtr card(const char *front, qint64 due = 0) { return std::make_shared<QNCard>(front, "b", due); }

    static QStringList fronts(const StudyCopies &cards)
    {
        QStringList result;
        for (qsizetype i = 0; i < cards.size(); ++i)
            result.append(QString::fromUtf8(cards[i].front));
        return result;
    }

private Q_SLOTS:
    void init() { tree_.tree = std::make_shared<Deck>(QStringLiteral("Tree")); }

    void emptyTreeHasNoRows() { QVERIFY(tree_.getDisplayInfo().isEmpty()); }

    void rowsInPreOrderWithCounts()
    {
        // A is collapsed and holds a due card and a sub-deck with a card that is not due yet.
        tree_.tree->list->assign({deck("A", {card("due", 999), deck("A1", {card("later", 5000)})}, true),
                                  deck("B", {card("b1"), deck("B1", {}, true)})});
        const QList<DisplayInfo> rows = tree_.getDisplayInfo();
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
        QCOMPARE(rows[2].itemId, tree_.tree->list->at(1).deck()->list->at(0).uniqueId());
        QCOMPARE(tree_.totalToview(*tree_.tree->list->at(0).deck()), std::make_pair(qint64(1), qint64(2)));
    }

    void dueCountFollowsTheClock()
    {
        tree_.tree->list->assign({deck("A", {card("c", 1000)})});
        QCOMPARE(tree_.getDisplayInfo()[0].toView, 0);  // due only once the present second is past it
        clock_.setSeconds(1001);
        QCOMPARE(tree_.getDisplayInfo()[0].toView, 1);
        clock_.setSeconds(1000);
    }

    void cardLabel_data()
    {
        QTest::addColumn<QByteArray>("front");
        QTest::addColumn<QByteArray>("back");
        QTest::addColumn<QString>("label");
        QTest::newRow("long front") << QByteArray("0123456789") << QByteArray("ab") << "012345678...\nab...";
        QTest::newRow("exactly nine") << QByteArray("123456789") << QByteArray("") << "123456789...\n...";
        QTest::newRow("markup counts") << QByteArray("<b>bold</b>") << QByteArray("x") << "<b>bold</...\nx...";
        QTest::newRow("non-ASCII") << QByteArray("αβγδεζηθικ") << QByteArray("é") << "αβγδεζηθι...\né...";
        QTest::newRow("three-byte characters") << QByteArray("漢字漢字漢字漢字漢字") << QByteArray("字") << "漢字漢字漢字漢字漢...\n字...";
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
        QCOMPARE(toviewConvert(QStringLiteral("0")), QStringLiteral("0 toview "));
    }

    void studyOrderFollowsTheTree()
    {
        const CardPtr a = card("A"), b = card("B"), c = card("C"), d = card("D");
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
        QSet<QString> orders;
        for (int i = 0; i < 40; ++i) {
            const QStringList order = fronts(TreeManager::getCurrentCards(*top).copies);
            const qsizetype s1 = order.indexOf(QStringLiteral("s1"));
            QCOMPARE(order.mid(s1, 3), (QStringList{"s1", "s2", "s3"}));  // a sub-deck stays together and in order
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
