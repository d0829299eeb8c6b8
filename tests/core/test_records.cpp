/*
 * Pins down the JSON form of decks, cards and settings, byte for byte where order and spacing
 * count, and checks what reading makes of it. Records are written with toJson() and read back with
 * fromJson() or itemFromJson(), which return a result holding either a value or an error text. Due
 * times are not part of the written form, so a round trip resets them to 0. Settings are stricter
 * than records: the early keys must be present, later ones take defaults, and values out of range
 * are refused. Identifiers, the copying of decks and the moment a card falls due are tested
 * alongside.
 */
#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/scheduling/fsrs.h"
#include "core/settings/settings_data.h"
#include "support/quennel_test.h"

#include <QRegularExpression>

namespace {

// Puts a comma after each number and then turns the last comma into the closing bracket: 0.5 and
// 0.25 would give "[0.5,0.25," and then "[0.5,0.25]". That works because the array has 21 entries
// and is never empty. Numbers take Qt's default format of six significant digits, which the text
// replacements in the tests below depend on.
QByteArray weightsJson(const std::array<double, 21> &w)
{
    QByteArray json("[");
    for (double weight : w)
        json += QByteArray::number(weight) + ',';
    json.back() = ']';
    return json;
}

}  // namespace

class TestRecords : public QObject {
    Q_OBJECT

private:
    // Any text will do as an identifier, so short ones such as "c1" keep the expected JSON
    // readable.
    static ItemId id(const char *text) { return ItemId::fromText(QByteArrayView(text)); }

private Q_SLOTS:
    void deckIsWrittenCompactInKeyOrder()
    {
        auto sub = std::make_shared<Deck>(QStringLiteral("Irregular"), false, true, true, std::make_shared<ItemList>(),
                                          id("00000000-0000-4000-8000-00000000000b"));
        Deck deck(QStringLiteral("Spanish verbs"), true, false, false, std::make_shared<ItemList>(),
                  id("00000000-0000-4000-8000-00000000000a"));
        // The due time 99 is given on purpose: it must not turn up in the expected text.
        deck.list->push_back(std::make_shared<QNCard>("<b>ser</b>", "to be", 99, id("c1")));
        deck.list->push_back(sub);
        // Compared as bytes, so a changed key order or an added space fails, even though the JSON
        // would mean the same.
        QCOMPARE(deck.toJson(),
                 QByteArray(R"({"name":"Spanish verbs","shuffle":true,"id":"00000000-0000-4000-8000-00000000000a","list":[)"
                            R"({"front":"<b>ser</b>","back":"to be","id":"c1","type":"card"},)"
                            R"({"name":"Irregular","shuffle":false,"id":"00000000-0000-4000-8000-00000000000b","list":[],)"
                            R"("type":"item","hiddenByDefault":true}],"type":"item","hiddenByDefault":false})"));
    }

    void textEscaping_data()
    {
        QTest::addColumn<QByteArray>("front");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("non-ASCII as itself") << QByteArray("café ∑ 😀") << QByteArray("\"café ∑ 😀\"");
        QTest::newRow("quote") << QByteArray("say \"hi\"") << QByteArray("\"say \\\"hi\\\"\"");
        // Undoubled, the backslash and the f after it would be read back as a form feed.
        QTest::newRow("backslash") << QByteArray("\\frac{1}{2}") << QByteArray("\"\\\\frac{1}{2}\"");
        QTest::newRow("short control escapes") << QByteArray("a\nb\tc\rd\be\ff") << QByteArray("\"a\\nb\\tc\\rd\\be\\ff\"");
        // The literal is split because b is a hexadecimal digit: "\x01b" would be taken as one
        // longer escape.
        QTest::newRow("other control") << QByteArray("a\x01" "b\x1f") << QByteArray("\"a\\u0001b\\u001f\"");
        QTest::newRow("slash, DEL and HTML kept") << QByteArray("</b>\x7f<&>") << QByteArray("\"</b>\x7f<&>\"");
    }

    // Checks both directions: the card must be written with exactly this escaping, and reading
    // that text must give the first bytes back. The written column already contains the
    // surrounding quotes.
    void textEscaping()
    {
        QFETCH(QByteArray, front);
        QFETCH(QByteArray, written);
        const QNCard card(front, "", 0, id("x"));
        QCOMPARE(card.toJson(), "{\"front\":" + written + ",\"back\":\"\",\"id\":\"x\",\"type\":\"card\"}");
        QCOMPARE(QNCard::fromJson(card.toJson()).value().front, front);
    }

    void roundTripKeepsEverythingButDueTimes()
    {
        // Of the flags, the middle one is false and the last true. The deck is thus not collapsed
        // now but is stored as collapsed, and the check on the deck read back can tell the two
        // apart.
        auto inner = std::make_shared<Deck>(QStringLiteral("Ünïcode ∂eck"), true, false, true);
        inner->list->push_back(std::make_shared<QNCard>("<tex>\\sqrt{2}</tex>", "≈ 1.414", 1'800'000'000));
        Deck deck(QStringLiteral("Top"));
        deck.list->push_back(inner);
        deck.list->push_back(std::make_shared<QNCard>("front", "back", 5));

        auto read = Deck::fromJson(deck.toJson());
        QVERIFY2(read.ok(), qPrintable(read.error()));
        const Deck &back = *read.value();
        // The texts can match although the due times differ, because those are not written.
        QCOMPARE(back.toJson(), deck.toJson());
        QCOMPARE(back.uniqueId, deck.uniqueId);
        const Deck &readInner = *back.list->at(0).deck();
        QVERIFY(readInner.hidden);  // stored collapsed, so it starts collapsed
        // The card had 1'800'000'000 before writing; 0 is the default for a key that is not there.
        QCOMPARE(readInner.list->at(0).card()->nextStudyTime, 0);
        QCOMPARE(readInner.list->at(0).card()->uniqueId, inner->list->at(0).card()->uniqueId);
    }

    // An error inside a list ends with the path to the entry, counted from 0. In the nested row
    // the bad card is the first entry of the second entry, hence list[1].list[0]. Errors in the
    // top deck's own keys are listed without a path.
    void wrongTypesFailWithKeyAndType_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // The deck has no "type" key here: Deck::fromJson() already knows what it is reading.
        QTest::newRow("name") << QByteArray(R"({"name":3})") << R"("name" must be a string)";
        QTest::newRow("shuffle") << QByteArray(R"({"shuffle":"yes"})") << R"("shuffle" must be a boolean)";
        QTest::newRow("hiddenByDefault") << QByteArray(R"({"hiddenByDefault":1})") << R"("hiddenByDefault" must be a boolean)";
        QTest::newRow("list") << QByteArray(R"({"list":{}})") << R"("list" must be an array)";
        QTest::newRow("id") << QByteArray(R"({"id":5})") << R"("id" must be a string)";
        QTest::newRow("card front") << QByteArray(R"({"list":[{"type":"card","front":1}]})")
                                    << R"("front" must be a string (at list[0]))";
        QTest::newRow("nested due time") << QByteArray(R"({"list":[{"type":"card"},{"type":"item","list":[{"type":"card","nextStudyTime":1.5}]}]})")
                                         << R"("nextStudyTime" must be an integer (at list[1].list[0]))";
        QTest::newRow("entry not an object") << QByteArray(R"({"list":[7]})") << "list entries must be objects (at list[0])";
        QTest::newRow("not an object") << QByteArray("[1,2]") << "not a JSON object";
        QTest::newRow("not JSON") << QByteArray(R"({"name":)") << "not valid JSON";
    }

    void wrongTypesFailWithKeyAndType()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const auto deck = Deck::fromJson(json);
        QVERIFY(!deck.ok());
        // The row holds just the beginning of the message, so details may follow it without
        // breaking the test.
        QVERIFY2(deck.error().startsWith(error), qPrintable(deck.error()));
    }

    void missingAndNullKeysTakeDefaults()
    {
        auto card = QNCard::fromJson(R"({"front":"only","type":"card","back":null})");
        QVERIFY(card.ok());
        QCOMPARE(card.value().front, QByteArray("only"));
        QCOMPARE(card.value().back, QByteArray());
        QCOMPARE(card.value().nextStudyTime, 0);
        // 32 hexadecimal digits and 4 hyphens: with no "id" in the text, the card was given a
        // fresh identifier.
        QCOMPARE(card.value().uniqueId.toUtf8().size(), 36);
        // The missing due time became 0, and a card can be viewed once the time is past it, so
        // second 1 is enough.
        QVERIFY(card.value().canView(1));

        // An absent list and a null one must both end up as an empty list and not as a null
        // pointer, since the next lines follow it.
        for (const char *json : {"{}", R"({"list":[]})", R"({"list":null,"name":null})"}) {
            auto deck = Deck::fromJson(json);
            QVERIFY(deck.ok());
            QVERIFY(deck.value()->list->empty());
            QCOMPARE(deck.value()->name, QString());
        }
    }

    // The number as the front of the "note" entry would be an error in a card. That reading
    // succeeds shows that the kind is looked at before the fields. The entry without a type is
    // skipped as well.
    void entriesOfUnknownKindAreSkipped()
    {
        auto deck = Deck::fromJson(R"({"list":[{"type":"note","front":1},{"type":"card","front":"a"},{"front":"untyped"}]})");
        QVERIFY(deck.ok());
        QCOMPARE(deck.value()->list->size(), size_t(1));
        QCOMPARE(deck.value()->list->at(0).card()->front, QByteArray("a"));
    }

    // Only "item" makes a deck here; a top-level object without a type is read as a card, unlike
    // the same object inside a list.
    void topLevelKindDecidesRecord()
    {
        QVERIFY(itemFromJson(R"({"type":"item","name":"d"})").value().isDeck());
        QVERIFY(!itemFromJson(R"({"front":"f"})").value().isDeck());
    }

    // A copy gets its own identifier but points to the same list, so a card added through the copy
    // appears in the original too. Code that wants an independent deck must not rely on copy().
    void copySharesTheList()
    {
        Deck deck(QStringLiteral("a"), true, true, false);
        const DeckPtr copy = deck.copy();
        QVERIFY(copy->uniqueId != deck.uniqueId);
        QCOMPARE(copy->name, deck.name);
        copy->list->push_back(std::make_shared<QNCard>("f", "b"));
        QCOMPARE(deck.list->size(), size_t(1));
    }

    // The comparison is strict: a card due at 1000 cannot be viewed in second 1000, but can in
    // 1001.
    void dueOnlyAfterItsSecond()
    {
        const QNCard card("f", "b", 1000);
        QVERIFY(!card.canView(1000));
        QVERIFY(card.canView(1001));
    }

    // The text must come back exactly as given. An upper-case UUID may not be turned into lower
    // case, and the nil UUID may not be confused with an empty identifier.
    void identifiersKeepTheirText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("uuid") << QByteArray("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
        QTest::newRow("upper-case uuid") << QByteArray("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        QTest::newRow("nil uuid") << QByteArray("00000000-0000-0000-0000-000000000000");
        QTest::newRow("other") << QByteArray("deck-1");
        QTest::newRow("empty") << QByteArray("");
    }

    void identifiersKeepTheirText()
    {
        QFETCH(QByteArray, text);
        const ItemId id = ItemId::fromText(text);
        QCOMPARE(id.toUtf8(), text);
        // The second identifier is built separately from the same text, so equality has to rest on
        // the content.
        QCOMPARE(id, ItemId::fromText(QByteArray(text)));
        // One more character must be enough to make a different identifier, even when the first
        // part is a whole UUID.
        QVERIFY(id != ItemId::fromText(text + "x"));
    }

    void freshIdentifiersAreVersion4Uuids()
    {
        // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, which
        // mark the variant. Upper-case digits do not match.
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QByteArray> seen;
        for (int i = 0; i < 100; ++i) {
            const QByteArray text = QNCard().uniqueId.toUtf8();
            QVERIFY2(uuid.match(QString::fromLatin1(text)).hasMatch(), text.constData());
            seen.insert(text);
        }
        // A set drops duplicates, so 100 entries mean that no identifier came up twice.
        QCOMPARE(seen.size(), 100);
    }

    // The slider is written as 2.0 and not 2, because reading refuses a whole number there. No
    // "fsrsWeights" key appears while the weights have not been set.
    void settingsWrittenInOrderWithFraction()
    {
        QCOMPARE(SettingsData().toJson(),
                 QByteArray(R"({"theme":"original","sliderPos":2.0,"forwardButton":false,"frontOnBack":false,"cardsDown":false,"totalCards":false,)"
                            R"("rememberProgress":false,"spacedScheduling":false,"newCardsPerDay":20,"rememberProgressOffered":false,)"
                            R"("desiredRetention":0.9,"maximumInterval":36500})"));
        SettingsData changed;
        changed.sliderPos = 0.0;
        changed.cardsDown = true;
        changed.spacedScheduling = true;
        // Zero has to survive as a value of its own; taken for a missing key, it would come back
        // as the default 20.
        changed.newCardsPerDay = 0;
        changed.rememberProgressOffered = true;
        changed.desiredRetention = 0.97;
        changed.maximumInterval = 1;
        QCOMPARE(SettingsData::fromJson(changed.toJson()).value(), changed);
    }

    void laterKeysAreOptionalAndUnknownOnesKept()
    {
        // This form ends at "totalCards"; everything after that key is optional and falls back to
        // its default.
        const QByteArray first = R"({"theme":"original","sliderPos":1.0,"forwardButton":false,"frontOnBack":true,"cardsDown":false,"totalCards":false})";
        const SettingsData old = SettingsData::fromJson(first).value();
        QVERIFY(!old.rememberProgress && !old.spacedScheduling);
        QCOMPARE(old.newCardsPerDay, 20);
        QVERIFY(old.frontOnBack);

        // "zoom" and "sound" are unknown keys, one in the middle and one at the end, with a nested
        // value and escaped quotes. When written again they follow the known keys, in their old
        // order and with their values unchanged.
        const QByteArray newer = R"({"theme":"original","zoom":{"level":[1.5,null]},"sliderPos":1.0,"forwardButton":false,)"
                                 R"("frontOnBack":false,"cardsDown":false,"totalCards":false,"rememberProgress":true,"sound":)" "\"on \\\"x\\\"\"}";
        SettingsData read = SettingsData::fromJson(newer).value();
        QVERIFY(read.rememberProgress);
        read.cardsDown = true;
        const QByteArray written = read.toJson();
        QVERIFY2(written.endsWith(R"("newCardsPerDay":20,"rememberProgressOffered":false,"desiredRetention":0.9,"maximumInterval":36500,"zoom":{"level":[1.5,null]},"sound":)" "\"on \\\"x\\\"\"}"), written.constData());
        QCOMPARE(SettingsData::fromJson(written).value(), read);
    }

    // Apart from the row without JSON and the one that lacks keys, the rows carry the required
    // keys, so that the value named is the sole reason for refusal.
    void badSettingsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        const QByteArray rest = R"(,"forwardButton":false,"frontOnBack":false,"cardsDown":false,"totalCards":false})";
        // Differs from an accepted text only in the missing fraction: 2.0 would be read.
        QTest::newRow("whole-number slider") << R"({"theme":"original","sliderPos":2)" + rest;
        QTest::newRow("slider out of range") << R"({"theme":"original","sliderPos":3.0)" + rest;
        QTest::newRow("negative slider") << R"({"theme":"original","sliderPos":-1.0)" + rest;
        QTest::newRow("missing key") << QByteArray(R"({"theme":"original","sliderPos":1.0})");
        QTest::newRow("wrong type") << R"({"theme":1,"sliderPos":1.0)" + rest;
        QTest::newRow("not JSON") << QByteArray("{");
        QTest::newRow("switch not a boolean") << R"({"theme":"original","sliderPos":1.0,"rememberProgress":1)" + rest;
        QTest::newRow("negative daily limit") << R"({"theme":"original","sliderPos":1.0,"newCardsPerDay":-1)" + rest;
        QTest::newRow("fractional daily limit") << R"({"theme":"original","sliderPos":1.0,"newCardsPerDay":2.5)" + rest;
        const auto withWeights = [&rest](const QByteArray &weights) {
            return R"({"theme":"original","sliderPos":1.0,"fsrsWeights":)" + weights + rest;
        };
        // Cuts off the last default weight by its printed text. If that default changes, the
        // replacement finds nothing, 21 good weights remain and the row fails; the rows that look
        // for "0.212," depend on their default in the same way.
        QTest::newRow("20 weights") << withWeights(weightsJson(Fsrs::defaultWeights).replace(",0.1542]", "]"));
        QTest::newRow("22 weights") << withWeights(weightsJson(Fsrs::defaultWeights).replace("]", ",0.1]"));
        QTest::newRow("weight not a number") << withWeights(weightsJson(Fsrs::defaultWeights).replace("0.212,", "\"0.212\","));
        // JSON has no NaN literal, so this text must not get through as a number.
        QTest::newRow("weight NaN") << withWeights(weightsJson(Fsrs::defaultWeights).replace("0.212,", "NaN,"));
        QTest::newRow("weights not an array") << withWeights("0.212");
        auto high = Fsrs::defaultWeights;
        high[7] = 0.76;  // a lapse may not raise difficulty that far
        QTest::newRow("weight above its bound") << withWeights(weightsJson(high));
        auto low = Fsrs::defaultWeights;
        low[4] = 0.5;
        QTest::newRow("weight below its bound") << withWeights(weightsJson(low));
    }

    // Weights are written as the last key once they are set, and a weight exactly on its upper
    // bound is accepted both ways.
    void fittedWeightsRoundTrip()
    {
        SettingsData fitted;
        auto w = Fsrs::defaultWeights;
        w[0] = 0.4;
        w[20] = 0.8;  // its upper bound
        fitted.fsrsWeights = w;
        const QByteArray json = fitted.toJson();
        QVERIFY2(json.endsWith(",\"fsrsWeights\":" + weightsJson(w) + '}'), json.constData());
        QCOMPARE(SettingsData::fromJson(json).value(), fitted);
    }

    // Any error passes and its text is not compared, so a row with a second fault would prove
    // nothing about the first.
    void badSettingsAreRefused()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!SettingsData::fromJson(json).ok());
    }
};

QUENNEL_TEST_MAIN(TestRecords)
#include "test_records.moc"
