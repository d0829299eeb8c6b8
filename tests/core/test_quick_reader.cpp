/*
 * Runs JSON text through the quick item reader and through itemFromJson(), which serves as the
 * reference, and compares the two results. describe() flattens a record tree into one byte string,
 * and readAlike() compares those strings, counting a quick reader that gives up as agreement.
 * Tests that expect a quick read therefore also check the flag it hands back. The sample deck,
 * hand-written edge cases and mangled copies go through readAlike(); two further tests send a real
 * file through ContentFileReader, and the last one changes texts after reading to see that they do
 * not disturb one another.
 */
#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/storage/content_file_reader.h"
#include "core/storage/quick_item_reader.h"
#include "support/mangled_copies.h"
#include "support/quennel_test.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

// The quick reader may give up where the thorough reader succeeds, never the other
// way round, and what it reads is what the thorough reader reads.
class TestQuickReader : public QObject {
    Q_OBJECT

private:
    // Every field of every record. An identifier missing from the text is made up
    // afresh by each reader, so only those the source holds are shown; no source: all.
    static QByteArray describe(const Item &item, const QByteArray &source = {})
    {
        // Without a source the identifier is shown as it is. With one, an identifier that does not
        // occur in it must have been made up while reading, so it becomes "(new)" on both sides
        // and two random values cannot cause a mismatch.
        const QByteArray id = item.uniqueId().toUtf8();
        const QByteArray shownId = source.isEmpty() || source.contains(id) ? id : QByteArray("(new)");
        // Faces go in as hex so that a comma, bracket or quote inside a text cannot be taken for
        // the separators of this form.
        if (const QNCard *card = item.card())
            return "card(" + card->front.toHex() + "," + card->back.toHex() + "," + QByteArray::number(card->nextStudyTime)
                + "," + shownId + ")";
        // item.card() gave null above, so the item holds a deck and the pointer can be followed.
        const Deck &deck = *item.deck();
        QByteArray text = "deck(" + deck.name.toUtf8().toHex() + "," + QByteArray::number(deck.shuffle) + ","
            + QByteArray::number(deck.hidden) + "," + QByteArray::number(deck.hiddenByDefault) + "," + shownId + ")[";
        // Children are appended in list order, so two decks with the same cards in a different
        // order are described differently.
        for (const Item &child : *deck.list)
            text += describe(child, source) + ";";
        return text + "]";
    }

    // The 64 zero bytes lie beyond the size passed to read(): the reader has readable memory after
    // the text but is not told to treat it as content. The padded copy dies on return, so the
    // callers rely on the Item not pointing into it.
    static std::optional<Item> quickRead(const QByteArray &json)
    {
        QByteArray padded = json;
        padded.append(QByteArray(64, '\0'));
        return QuickItemReader().read(padded.constData(), size_t(json.size()));
    }

    // Both readers on the text; false when the quick one read something else.
    static bool readAlike(const QByteArray &json, bool *quickRead_ = nullptr)
    {
        const std::optional<Item> quick = quickRead(json);
        if (quickRead_)
            *quickRead_ = quick.has_value();
        // Giving up is allowed, so the thorough reader is not even asked. A test that needs a real
        // comparison has to look at the flag as well.
        if (!quick)
            return true;
        const Result<Item> thorough = itemFromJson(json);
        if (!thorough.ok()) {
            qWarning("only the quick reader read %s", json.constData());
            return false;
        }
        // The text itself is passed as the source, so an identifier absent from it is masked in
        // both descriptions.
        if (describe(*quick, json) != describe(thorough.value(), json)) {
            qWarning("read differently: %s\nquick    %s\nthorough %s", json.constData(), describe(*quick, json).constData(),
                     describe(thorough.value(), json).constData());
            return false;
        }
        return true;
    }

    // Gathers shapes that are easy to get wrong: a nested deck, an empty deck, a card with empty
    // faces, a 3000-byte face, non-ASCII text, a control character, and a backslash before an f,
    // which would read back as a form feed if it were written undoubled. Identifiers are fresh on
    // each call, so a test must keep the JSON of one call.
    static Deck sampleDeck()
    {
        auto inner = std::make_shared<Deck>(QStringLiteral("Inner \"quoted\" ∑"), true, true, true);
        inner->list->push_back(std::make_shared<QNCard>("<tex>\\frac{1}{2}</tex>", "tab\there\nline \"q\" 😀 \x01", 7));
        inner->list->push_back(std::make_shared<QNCard>("", ""));
        Deck deck(QStringLiteral("Top"));
        deck.list->push_back(std::make_shared<QNCard>("front <b>one</b>", "back one"));
        deck.list->push_back(inner);
        deck.list->push_back(std::make_shared<QNCard>("déjà", QByteArray(3000, 'x')));
        deck.list->push_back(std::make_shared<Deck>(QStringLiteral("Empty")));
        return deck;
    }

private Q_SLOTS:
    void readsTheProgramsOwnForm()
    {
        const QByteArray json = sampleDeck().toJson();
        bool read = false;
        QVERIFY(readAlike(json, &read));
        QVERIFY(read);
    }

    // A false in the last column means that the quick reader gives up, not that the text is
    // invalid. Null values are an example: the thorough reader takes them as defaults.
    void neverReadsOtherwiseThanTheThoroughReader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("quickReads");  // else it leaves the file to the thorough reader
        // The text ends at its first zero byte because it arrives as a plain C string, so a row
        // that needs one would have to be added without this helper.
        const auto row = [](const char *name, const char *json, bool quickReads) {
            QTest::newRow(name) << QByteArray(json) << quickReads;
        };
        row("top-level card", R"({"front":"f","back":"b","id":"c1"})", true);
        row("top-level of another kind is a card", R"({"type":"note","front":"f"})", true);
        // Of the three entries only the last survives: "note" is another kind, and an entry
        // without a type is skipped inside a list, though at the top level it would be a card.
        row("kinds other than card and item skipped", R"({"type":"item","list":[{"type":"note"},{"front":"x"},{"type":"card","front":"y"}]})", true);
        row("due time", R"({"type":"card","front":"f","nextStudyTime":12345})", true);
        row("due time not an integer", R"({"type":"card","front":"f","nextStudyTime":1.5})", false);
        // The value is above 9223372036854775807, the largest 64-bit signed integer.
        row("due time huge", R"({"type":"card","front":"f","nextStudyTime":99999999999999999999})", false);
        row("null values", R"({"type":"item","name":null,"list":[{"type":"card","front":null,"back":"b"}]})", false);
        row("unknown key", R"({"type":"item","colour":"red","list":[]})", false);
        row("repeated key", R"({"type":"item","name":"a","name":"b"})", false);
        // The key spells "name" once unescaped. An escape in a key makes the quick reader give up,
        // while one in the value of "type", as in the next row, is decoded and read as "item".
        row("escaped key", R"({"type":"item","n\u0061me":"a"})", false);
        row("escaped kind", R"({"type":"it\u0065m","name":"a"})", true);
        row("escaped name", "{\"type\":\"item\",\"name\":\"a\\\"b\\\\c\"}", true);
        row("escapes in faces", R"({"type":"card","front":"\u00e9\ud83d\ude00\/\b\f\n\r\t","back":"\\"})", true);
        row("lone surrogate", R"({"type":"card","front":"\ud83d"})", false);
        row("bad escape", R"({"type":"card","front":"\x"})", false);
        // The z also ends the C++ escape, since it is not a hexadecimal digit.
        row("raw control character", "{\"type\":\"card\",\"front\":\"a\x01z\"}", false);
        row("raw newline", "{\"type\":\"card\",\"front\":\"a\nb\"}", false);
        row("invalid UTF-8", "{\"type\":\"card\",\"front\":\"\xff\xfe\"}", false);
        row("trailing content", R"({"type":"item"} {})", false);
        row("trailing bracket", R"({"type":"item"}])", false);
        row("unclosed", R"({"type":"item","list":[)", false);
        row("list not an array", R"({"type":"item","list":{}})", false);
        row("list entry not an object", R"({"type":"item","list":[1]})", false);
        row("face not a string", R"({"type":"card","front":5})", false);
        row("deck with a face", R"({"type":"item","front":5,"list":[]})", false);
        row("card with a list", R"({"type":"card","list":[{"type":"card","front":"x"}],"front":"f"})", true);
        row("shuffle not a boolean", R"({"type":"item","shuffle":"yes"})", false);
        row("hidden", R"({"type":"item","list":[{"type":"item","hiddenByDefault":true,"name":"h"}]})", true);
        row("not an object", R"(["type"])", false);
        row("empty", "", false);
        row("bad literal in a skipped kind", R"({"type":"item","list":[{"type":"note","x":tru}]})", false);
        // JSON allows no leading zero, so 01 is no number, while the -0 of the next row is valid.
        row("bad number", R"({"type":"card","nextStudyTime":01})", false);
        row("negative zero", R"({"type":"card","nextStudyTime":-0})", true);
        // Valid JSON with 700 objects and 700 arrays open at its deepest point, so depth alone
        // makes the quick reader give up.
        QByteArray deep;
        for (int i = 0; i < 700; ++i)
            deep += R"({"type":"item","list":[)";
        deep += QByteArray("]}").repeated(700);
        QTest::newRow("nested 700 deep") << deep << false;
    }

    void neverReadsOtherwiseThanTheThoroughReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, quickReads);
        bool read = false;
        QVERIFY(readAlike(json, &read));
        // Compared exactly, so a quick reader that starts giving up on a row it used to read fails
        // here too.
        QCOMPARE(read, quickReads);
    }

    void mangledFilesAreNeverReadOtherwise()
    {
        const QByteArray original = sampleDeck().toJson();
        // A function passed by name loses its default argument, so the helper has to supply the
        // flag pointer itself.
        const MangledCopies run = readMangledCopies(original, QByteArray("{}[]\":,\\ ut0-9e.nflsaril\x01\xc3\xff"), readAlike);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // Without a lower limit a quick reader that gave up on everything would pass, since
        // readAlike() accepts that.
        QVERIFY2(run.quickReads > 100, "the mangled files should still often be read");
    }

    // Pages of a large file are given back while it is read; what is read must not change.
    void largeFileReadsAsTheThoroughReaderReadsIt()
    {
        QTemporaryDir dir;
        Deck deck(QStringLiteral("Large"));
        for (int s = 0; s < 30; ++s) {
            auto section = std::make_shared<Deck>(QStringLiteral("Section %1").arg(s));
            for (int c = 0; c < 2000; ++c)
                section->list->push_back(std::make_shared<QNCard>("front " + QByteArray::number(c) + " \\ \"q\"",
                                                                  QByteArray(400, char('a' + c % 26))));
            deck.list->push_back(section);
        }
        const QByteArray json = deck.toJson();
        // The backs alone come to 30 × 2000 × 400 = 24,000,000 bytes, above the limit of 20 << 20
        // = 20,971,520.
        QVERIFY(json.size() > 20 << 20);
        const QString path = dir.filePath(QStringLiteral("content.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
        // QFile buffers its writes, so the file must be closed before another reader opens it.
        file.close();
        const Result<Item> read = ContentFileReader().read(path);
        QVERIFY(read.ok());
        // No source is needed here: toJson() wrote an identifier for every record, so both readers
        // must find the same ones.
        QCOMPARE(describe(read.value()), describe(itemFromJson(json).value()));
    }

    void fileProblemsAreReportedAsBefore_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"type\":");
        QTest::newRow("wrong type") << QByteArray(R"({"type":"item","name":5})");
    }

    void fileProblemsAreReportedAsBefore()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("content.json"));
        if (!content.isEmpty()) {
            // The file is closed at the end of this block, which flushes it before the read below.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        const Result<Item> read = ContentFileReader().read(path);
        auto bytes = readFileForJson(path);
        // Builds the expected error in two steps, so a missing file yields the message of
        // readFileForJson() and bad content that of itemFromJson().
        const Result<Item> thorough = bytes.ok() ? itemFromJson(bytes.value()) : Result<Item>::failure(bytes.error());
        QVERIFY(!read.ok());
        QCOMPARE(read.error(), thorough.error());
    }

    // The faces of a list share one block; each must still act as a text of its own.
    void facesChangeAlone()
    {
        Deck deck(QStringLiteral("d"));
        deck.list->push_back(std::make_shared<QNCard>("first", "second"));
        deck.list->push_back(std::make_shared<QNCard>("third", "fourth"));
        std::optional<Item> read = quickRead(deck.toJson());
        QVERIFY(read);
        ItemList &list = *read->deck()->list;
        QByteArray &front = list[0].card()->front;
        // Growing the text in place would run over its neighbours in the shared block, so it has
        // to move to storage of its own first. The checks below look at both a text of the same
        // card and one of the next card.
        front.append(" and more");
        front[0] = 'F';
        QCOMPARE(front, QByteArray("First and more"));
        QCOMPARE(list[0].card()->back, QByteArray("second"));
        QCOMPARE(list[1].card()->front, QByteArray("third"));
        // The last one to hold the block may write into it.
        QByteArray last = list[1].card()->back;
        // Drops the cards and with them the other holders of the block; front and the references
        // into the list are dead from here on.
        list.clear();
        last.append(QByteArray(100, '!'));
        QCOMPARE(last, "fourth" + QByteArray(100, '!'));
        // QByteArray promises a zero after its last byte, and the growth from 6 to 106 bytes has
        // to keep that.
        QCOMPARE(*(last.constData() + last.size()), '\0');
        last.squeeze();
        QCOMPARE(last.left(6), QByteArray("fourth"));
    }
};

QUENNEL_TEST_MAIN(TestQuickReader)
#include "test_quick_reader.moc"
