/*
 * Turns JSON text into cards and decks. Each entry point passes a blank record and a small reading
 * function to convert, which parses the text, runs the function on a RecordReader and returns
 * either the filled record or the reader's error. Decks recurse through readDeck and readList, and
 * the first bad value stops the whole read. Blank records carry an empty ItemId, so ensureId must
 * follow each read to supply a missing one. Text is copied out of the parser, so records outlive
 * it.
 */
#include "item_json.h"

#include "deck.h"

#include <QFile>

#include <simdjson.h>

namespace dom = simdjson::dom;

namespace {

// Conversion of parsed JSON into records. Each step returns false with error set;
// the location ("list[2].list[0]") is added while the error travels up.
class RecordReader {
public:
    // Set before a step returns false; convert passes it on as the failure message.
    QString error;

    // Fills only the keys that are present. Unknown keys are ignored, \"type\" among them, since
    // the caller has already looked at it.
    bool readCard(dom::object object, QNCard &card)
    {
        std::string_view text;
        for (auto field : object) {
            const std::string_view key = field.key;
            if (key == "front" || key == "back") {
                if (field.value.is_null())
                    continue;
                if (!string(field.value, key, text))
                    return false;
                (key == "front" ? card.front : card.back) = QByteArray(text.data(), qsizetype(text.size()));
            } else if (key == "nextStudyTime") {
                if (field.value.is_null())
                    continue;
                int64_t seconds;
                // A number written with a fraction, such as 5.0, is not an integer to simdjson and
                // is refused. ItemSnapshot does not write this key, but a text that has it is
                // still read.
                if (field.value.get_int64().get(seconds) != simdjson::SUCCESS)
                    return fail(key, "an integer");
                card.nextStudyTime = seconds;
            } else if (key == "id") {
                if (field.value.is_null())
                    continue;
                if (!string(field.value, key, text))
                    return false;
                card.uniqueId = ItemId::fromText(QByteArrayView(text.data(), qsizetype(text.size())));
            }
        }
        return true;
    }

    // Fills a deck whose list must already exist, because nested entries are added to *deck.list.
    // Any key with a null value leaves the field as the caller made it.
    bool readDeck(dom::object object, Deck &deck)
    {
        std::string_view text;
        for (auto field : object) {
            const std::string_view key = field.key;
            if (field.value.is_null())
                continue;
            if (key == "list") {
                dom::array array;
                if (field.value.get_array().get(array) != simdjson::SUCCESS)
                    return fail(key, "an array");
                if (!readList(array, *deck.list))
                    return false;
            } else if (key == "name") {
                if (!string(field.value, key, text))
                    return false;
                deck.name = QString::fromUtf8(text.data(), qsizetype(text.size()));
            } else if (key == "shuffle") {
                if (!boolean(field.value, key, deck.shuffle))
                    return false;
            } else if (key == "hiddenByDefault") {
                if (!boolean(field.value, key, deck.hiddenByDefault))
                    return false;
                // The JSON has no key for hidden itself, so a loaded deck starts out in its
                // default state.
                deck.hidden = deck.hiddenByDefault;
            } else if (key == "id") {
                if (!string(field.value, key, text))
                    return false;
                deck.uniqueId = ItemId::fromText(QByteArrayView(text.data(), qsizetype(text.size())));
            }
        }
        return true;
    }

    // Kinds other than "card" and "item" are skipped: a newer program may store more.
    bool readList(dom::array array, ItemList &list)
    {
        list.reserve(array.size());
        size_t index = 0;
        for (dom::element entry : array) {
            dom::object object;
            if (entry.get_object().get(object) != simdjson::SUCCESS) {
                error = QStringLiteral("list entries must be objects");
                return locate(index);
            }
            std::string_view type;
            // A missing or non-text type becomes empty, matches neither kind below, and the entry
            // is skipped without an error.
            if (object["type"].get_string().get(type) != simdjson::SUCCESS)
                type = {};
            if (type == "card") {
                // The constructor that takes an id is used because the other one would generate an
                // identifier only for it to be replaced.
                auto card = std::make_shared<QNCard>(QByteArray(), QByteArray(), 0, ItemId());
                if (!readCard(object, *card) || !ensureId(object, card->uniqueId))
                    return locate(index);
                list.emplace_back(std::move(card));
            } else if (type == "item") {
                auto deck = std::make_shared<Deck>(QString(), false, false, false, std::make_shared<ItemList>(), ItemId());
                if (!readDeck(object, *deck) || !ensureId(object, deck->uniqueId))
                    return locate(index);
                list.emplace_back(std::move(deck));
            }
            // Skipped entries count too, so a location in an error is the position in the JSON
            // array and not in the resulting list.
            ++index;
        }
        return true;
    }

    // Records without a stored "id" get a fresh one.
    static bool ensureId(dom::object object, ItemId &id)
    {
        // Asks the JSON, not the ItemId, whether an id was stored. The result is always true,
        // which lets callers chain it after a read with &&.
        std::string_view text;
        if (object["id"].get_string().get(text) != simdjson::SUCCESS)
            id = ItemId::generate();
        return true;
    }

private:
    // On success text points into the parser's memory; callers copy it before the parser goes.
    bool string(dom::element value, std::string_view key, std::string_view &text)
    {
        return value.get_string().get(text) == simdjson::SUCCESS || fail(key, "a string");
    }

    bool boolean(dom::element value, std::string_view key, bool &flag)
    {
        return value.get_bool().get(flag) == simdjson::SUCCESS || fail(key, "a boolean");
    }

    bool fail(std::string_view key, const char *expected)
    {
        error = QStringLiteral("\"%1\" must be %2")
                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QLatin1String(expected));
        return false;
    }

    // Called once per list level, from the innermost outwards. A failure in entry 0 of a deck that
    // is itself entry 2 first gets \" (at list[0])\"; the outer call then inserts \"list[2].\" at
    // offset 5, just past \" (at \", giving \" (at list[2].list[0])\".
    bool locate(size_t index)
    {
        const QString place = QStringLiteral("list[%1]").arg(index);
        const int at = error.indexOf(QLatin1String(" (at "));
        if (at < 0)
            error += QStringLiteral(" (at %1)").arg(place);
        else
            error.insert(at + 5, place + QLatin1Char('.'));
        return false;
    }
};

// simdjson reads some bytes beyond the end of the text, so its spare room must be allocated.
// readFileForJson reserves that much, which spares large files a copy.
bool hasPadding(const QByteArray &json) { return json.capacity() - json.size() >= qsizetype(simdjson::SIMDJSON_PADDING); }

// Parses the text as one JSON object; the object lives as long as the parser.
Result<dom::object> parseObject(dom::parser &parser, const QByteArray &json)
{
    // With padding in place the parser is told not to reallocate and reads the caller's bytes
    // directly; otherwise it may copy the text into a padded buffer of its own.
    dom::element root;
    const auto error = hasPadding(json)
        ? parser.parse(reinterpret_cast<const uint8_t *>(json.constData()), size_t(json.size()), false).get(root)
        : parser.parse(json.constData(), size_t(json.size()), true).get(root);
    if (error != simdjson::SUCCESS)
        return Result<dom::object>::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return Result<dom::object>::failure(QStringLiteral("not a JSON object"));
    return object;
}

// The frame shared by the three entry points: record is the blank to fill, and read returns false
// with the reader's error set. On failure the half-filled record is dropped.
template<class Record, class Read>
Result<Record> convert(const QByteArray &json, Record record, Read read)
{
    // Must stay alive until read has returned, because the object and its strings lie in the
    // parser.
    dom::parser parser;
    auto object = parseObject(parser, json);
    if (!object.ok())
        return Result<Record>::failure(object.error());
    RecordReader reader;
    if (!read(reader, object.value(), record))
        return Result<Record>::failure(reader.error);
    return record;
}

DeckPtr blankDeck() { return std::make_shared<Deck>(QString(), false, false, false, std::make_shared<ItemList>(), ItemId()); }
CardPtr blankCard() { return std::make_shared<QNCard>(QByteArray(), QByteArray(), 0, ItemId()); }

// Unlike readList, which skips unknown kinds, this reads anything that is not an \"item\" as a
// card, including an object without a type. On success item is always set.
bool readTopLevel(RecordReader &reader, dom::object object, std::optional<Item> &item)
{
    std::string_view type;
    if (object["type"].get_string().get(type) == simdjson::SUCCESS && type == "item") {
        DeckPtr deck = blankDeck();
        if (!reader.readDeck(object, *deck))
            return false;
        RecordReader::ensureId(object, deck->uniqueId);
        item.emplace(std::move(deck));
        return true;
    }
    CardPtr card = blankCard();
    if (!reader.readCard(object, *card))
        return false;
    RecordReader::ensureId(object, card->uniqueId);
    item.emplace(std::move(card));
    return true;
}

}  // namespace

Result<QNCard> QNCard::fromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, QNCard &card) {
        return reader.readCard(object, card) && RecordReader::ensureId(object, card.uniqueId);
    };
    return convert(json, QNCard(QByteArray(), QByteArray(), 0, ItemId()), read);
}

Result<DeckPtr> Deck::fromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, DeckPtr &deck) {
        return reader.readDeck(object, *deck) && RecordReader::ensureId(object, deck->uniqueId);
    };
    return convert(json, blankDeck(), read);
}

Result<Item> itemFromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, std::optional<Item> &item) {
        return readTopLevel(reader, object, item);
    };
    // The optional starts empty and readTopLevel fills it whenever it succeeds, so it can be
    // dereferenced once ok() holds.
    auto item = convert(json, std::optional<Item>(), read);
    if (!item.ok())
        return Result<Item>::failure(item.error());
    return *item.value();
}

Result<QByteArray> readFileForJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QByteArray>::failure(file.errorString());
    const qint64 size = file.size();
    QByteArray bytes;
    // Reserving before resizing leaves the padding as spare capacity behind the text, where
    // hasPadding looks for it.
    bytes.reserve(qsizetype(size) + qsizetype(simdjson::SIMDJSON_PADDING));
    bytes.resize(qsizetype(size));
    // A short read is a failure, so a partly read file does not reach the parser.
    if (file.read(bytes.data(), size) != size)
        return Result<QByteArray>::failure(file.errorString());
    return bytes;
}
