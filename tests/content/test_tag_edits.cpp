/*
 * Checks the edits that wrap, insert or refuse markup in a text field, and the keys made for
 * stored files. A FieldEdit holds the text with the two ends of the selection, base and extent,
 * and an operation takes one and returns the edited one, or nothing when it does not apply. The
 * edits rows name an operation as a string, which edits() turns into the matching call. Positions
 * are compared exactly, so changing a tag or attribute string shifts the numbers expected.
 */
#include "content/tag_edits.h"
#include "support/quennel_test.h"

#include <QRegularExpression>

// Lets FieldEdit travel through a QVariant, which the data columns and QFETCH rely on. It has to
// stand before their first use.
Q_DECLARE_METATYPE(FieldEdit)

class TestTagEdits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void edits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<FieldEdit>("before");
        QTest::addColumn<FieldEdit>("after");  // empty text: nothing changes
        const QString box = QStringLiteral("style=\"display:flex;justify-content:center;align-items:center;height:600px;\"");
        // The caret lands between the tags: 1 plus the three characters of <b> gives 4.
        QTest::newRow("bold at the caret") << "b" << FieldEdit{"ab", 1, 1} << FieldEdit{"a<b></b>b", 4, 4};
        // The new selection takes in the tags: <b>hi</b> is 9 long and starts at 1, so it ends at
        // 10.
        QTest::newRow("bold around a selection") << "b" << FieldEdit{"xhiy", 1, 3} << FieldEdit{"x<b>hi</b>y", 1, 10};
        // The base lies behind the extent here. The edit sorts them and returns the selection
        // running forwards, 1 to 10.
        QTest::newRow("selection made backwards") << "i" << FieldEdit{"xhiy", 3, 1} << FieldEdit{"x<i>hi</i>y", 1, 10};
        QTest::newRow("aligned paragraph") << "center" << FieldEdit{"t", 0, 1}
                                           << FieldEdit{"<p style=\"text-align: center;\">t</p>", 0, 36};
        // The caret is counted as "<div " with 5 characters, the attribute, and 1 for the closing
        // >.
        QTest::newRow("centred box at the caret") << "box" << FieldEdit{"", 0, 0}
                                                  << FieldEdit{"<div " + box + "></div>", 5 + box.size() + 1, 5 + box.size() + 1};
        // \frac{}{} is 9 long, so the caret goes from 5 to 14, behind both pairs of braces and not
        // into the first.
        QTest::newRow("fraction at the caret") << "frac" << FieldEdit{"<tex></tex>", 5, 5} << FieldEdit{"<tex>\\frac{}{}</tex>", 14, 14};
        // An empty FieldEdit expects no edit: a fraction does not replace or wrap selected text.
        QTest::newRow("fraction over a selection") << "frac" << FieldEdit{"ab", 0, 1} << FieldEdit{};
        QTest::newRow("line break at the caret") << "br" << FieldEdit{"ab", 2, 2} << FieldEdit{"ab<br>", 6, 6};
        QTest::newRow("line break over a selection") << "br" << FieldEdit{"ab", 0, 2} << FieldEdit{};
        QTest::newRow("no selection") << "b" << FieldEdit{"ab", -1, -1} << FieldEdit{};
        // A picture or a sound leaves the caret after it, so the next keys do not go inside.
        QTest::newRow("picture at the caret") << "img" << FieldEdit{"ab", 1, 1} << FieldEdit{"a<img src=\"k\"></img>b", 20, 20};
        // The selection is backwards and the content is wrapped, but the caret still ends behind
        // it all: 1 + 13 + 2 + 6 = 22.
        QTest::newRow("picture around a selection") << "img" << FieldEdit{"xhiy", 3, 1}
                                                    << FieldEdit{"x<img src=\"k\">hi</img>y", 22, 22};
        // Position 3 lies past the end of a text two characters long, so nothing is inserted.
        QTest::newRow("picture without a selection") << "img" << FieldEdit{"ab", 3, 3} << FieldEdit{};
    }

    void edits()
    {
        QFETCH(QString, operation);
        QFETCH(FieldEdit, before);
        QFETCH(FieldEdit, after);
        // Must match the string in edits_data character for character, as the expected text is
        // built from that one.
        const QString box = QStringLiteral("style=\"display:flex;justify-content:center;align-items:center;height:600px;\"");
        std::optional<FieldEdit> edited;
        if (operation == QLatin1String("frac"))
            edited = insertFraction(before);
        else if (operation == QLatin1String("br"))
            edited = insertLineBreak(before);
        else if (operation == QLatin1String("center"))
            edited = applyTag(before, QStringLiteral("p"), QStringLiteral("style=\"text-align: center;\""));
        else if (operation == QLatin1String("img"))
            edited = insertElement(before, operation, QStringLiteral("src=\"k\""));
        else if (operation == QLatin1String("box"))
            edited = applyTag(before, QStringLiteral("div"), box);
        else
            edited = applyTag(before, operation);
        // Presence is compared first, so a refused edit is a result in its own right, and the
        // check below reads edited only when it holds something.
        QCOMPARE(edited.has_value(), !after.text.isEmpty());
        if (edited)
            QCOMPARE(*edited, after);
    }

    void secondPictureFollowsTheFirst()
    {
        // Each picked file goes where the one before left the caret.
        auto first = insertElement({"", 0, 0}, QStringLiteral("img"), QStringLiteral("src=\"!!!!!1!!!!!\""));
        // Starts from the first result unchanged, so its caret alone decides where the second
        // picture goes.
        auto second = insertElement(*first, QStringLiteral("img"), QStringLiteral("src=\"!!!!!2!!!!!\""));
        QCOMPARE(second->text, QStringLiteral("<img src=\"!!!!!1!!!!!\"></img><img src=\"!!!!!2!!!!!\"></img>"));
        // Base and extent both sit at the end. Each element is 29 characters long, so the caret
        // moves from 29 to 58.
        QCOMPARE(second->base, second->text.size());
        QCOMPARE(second->extent, second->text.size());
    }

    void assetKeysAreThirtyTwoRandomDigits()
    {
        // Digits only, since a placeholder with a letter between its marks is left unresolved.
        const QRegularExpression digits(QStringLiteral("^[0-9]{32}$"));
        QSet<QString> keys;
        for (int i = 0; i < 50; ++i) {
            const QString key = newAssetKey();
            QVERIFY2(digits.match(key).hasMatch(), qPrintable(key));
            keys.insert(key);
        }
        // The set swallows duplicates, so a repeated key among the fifty would make it smaller.
        QCOMPARE(keys.size(), 50);
    }
};

QUENNEL_TEST_MAIN(TestTagEdits)
#include "test_tag_edits.moc"
