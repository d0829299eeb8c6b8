/*
 * Reads deck files and single records from JSON text into cards and decks. convert() drives each
 * entry point: it parses the text, lets a RecordReader fill a blank record and gives back either
 * the record or the reader's error. For each object the reader first gathers the known keys into
 * Fields, then converts them, going down through readList() and readDeck() for nested decks.
 * Fields and string views point into the parser's memory, so they are used only while convert()
 * runs; records get their own copies.
 */
#include "core/records/item_json.h"

#include "core/records/deck.h"
#include "core/storage/file_kind.h"

#include <QFile>

#include <simdjson.h>

#include <unistd.h>

#include <optional>
#include <vector>

namespace dom = simdjson::dom;

namespace {

// Records whose every field the reader then sets.
DeckPtr blankDeck() { return std::make_shared<Deck>(QString(), false, false, false, std::make_shared<ItemList>(), ItemId()); }
// The explicit empty identifier avoids generating a random one that readId() would replace.
CardPtr blankCard() { return std::make_shared<QNCard>(QByteArray(), QByteArray(), 0, ItemId()); }

// The keys a record may hold, gathered in one pass over an object.
struct Fields {
    std::optional<dom::element> front, back, nextStudyTime, id, list, name, shuffle, hiddenByDefault;
    std::string_view type;

    explicit Fields(dom::object object)
    {
        // When a key is repeated, the last value that is not null wins. For "type" the last one
        // wins whatever it is, and a value that is not a string leaves the type empty.
        for (auto field : object) {
            if (std::optional<dom::element> *slot = slotFor(field.key)) {
                if (!field.value.is_null())
                    *slot = field.value;
            } else if (field.key == "type") {
                type = field.value.is_string() ? std::string_view(field.value) : std::string_view();
            }
        }
    }

private:
    // Keys are told apart by length first: the reader sees one per field of every card.
    std::optional<dom::element> *slotFor(std::string_view key)
    {
        // "type" also has four characters; it gives null here and is picked up by the caller's
        // second branch.
        switch (key.size()) {
        case 2: return key == "id" ? &id : nullptr;
        case 4: return key == "back" ? &back : key == "list" ? &list : key == "name" ? &name : nullptr;
        case 5: return key == "front" ? &front : nullptr;
        case 7: return key == "shuffle" ? &shuffle : nullptr;
        case 13: return key == "nextStudyTime" ? &nextStudyTime : nullptr;
        case 15: return key == "hiddenByDefault" ? &hiddenByDefault : nullptr;
        default: return nullptr;
        }
    }
};

// Conversion of parsed JSON into records. Each step returns false with error set;
// the location ("list[2].list[0]") is added while the error travels up.
class RecordReader {
public:
    QString error;

    bool readCard(const Fields &fields, QNCard &card)
    {
        std::string_view text;
        if (fields.front) {
            if (!string(*fields.front, "front", text))
                return false;
            card.front = QByteArray(text.data(), qsizetype(text.size()));
        }
        if (fields.back) {
            if (!string(*fields.back, "back", text))
                return false;
            card.back = QByteArray(text.data(), qsizetype(text.size()));
        }
        // Only whole numbers within 64 signed bits pass: 1700000000 is taken, 1.5 fails the card.
        if (fields.nextStudyTime) {
            int64_t seconds;
            if (fields.nextStudyTime->get_int64().get(seconds) != simdjson::SUCCESS)
                return fail("nextStudyTime", "an integer");
            card.nextStudyTime = seconds;
        }
        return readId(fields, card.uniqueId);
    }

    bool readDeck(const Fields &fields, Deck &deck)
    {
        std::string_view text;
        // The list is read before the deck's own name, so an error inside it is the one reported
        // when both are bad.
        if (fields.list) {
            dom::array array;
            if (fields.list->get_array().get(array) != simdjson::SUCCESS)
                return fail("list", "an array");
            if (!readList(array, *deck.list))
                return false;
        }
        if (fields.name) {
            if (!string(*fields.name, "name", text))
                return false;
            deck.name = QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
        if (fields.shuffle && !boolean(*fields.shuffle, "shuffle", deck.shuffle))
            return false;
        if (fields.hiddenByDefault) {
            if (!boolean(*fields.hiddenByDefault, "hiddenByDefault", deck.hiddenByDefault))
                return false;
            // A deck starts out collapsed or open as stored; without the key both flags keep the
            // blank deck's false.
            deck.hidden = deck.hiddenByDefault;
        }
        return readId(fields, deck.uniqueId);
    }

    // Kinds other than "card" and "item" are skipped: a newer program may store more.
    // The cards of one list share one allocation: a large deck holds many.
    bool readList(dom::array array, ItemList &list)
    {
        // The first pass checks that every entry is an object and counts the cards, because the
        // second needs their exact number before it creates the first one. entries.size() is then
        // also the index of the entry being looked at.
        std::vector<Fields> entries;
        entries.reserve(array.size());
        size_t cardCount = 0;
        for (dom::element entry : array) {
            dom::object object;
            if (entry.get_object().get(object) != simdjson::SUCCESS) {
                error = QStringLiteral("list entries must be objects");
                return locate(entries.size());
            }
            entries.emplace_back(object);
            cardCount += entries.back().type == "card" ? 1 : 0;
        }
        // This vector must never grow past cardCount: the list keeps pointers to its elements, and
        // a reallocation would leave them dangling. Each push below matches one entry counted
        // above.
        auto cards = std::make_shared<std::vector<QNCard>>();
        cards->reserve(cardCount);
        list.reserve(entries.size());
        for (size_t index = 0; index < entries.size(); ++index) {
            const Fields &fields = entries[index];
            if (fields.type == "card") {
                QNCard &card = cards->emplace_back(QByteArray(), QByteArray(), 0, ItemId());
                if (!readCard(fields, card))
                    return locate(index);
                // The pointer shares ownership of the whole vector but points at one card, so a
                // single card still in use keeps all cards of its list in memory.
                list.emplace_back(CardPtr(cards, &card));
            } else if (fields.type == "item") {
                DeckPtr deck = blankDeck();
                if (!readDeck(fields, *deck))
                    return locate(index);
                list.emplace_back(std::move(deck));
            }
        }
        return true;
    }

private:
    // A record without a stored "id" gets a fresh one.
    bool readId(const Fields &fields, ItemId &id)
    {
        // A stored null counts as no identifier too, since Fields drops nulls. An empty string
        // does not: it is kept as the empty identifier.
        if (!fields.id) {
            id = ItemId::generate();
            return true;
        }
        std::string_view text;
        if (!string(*fields.id, "id", text))
            return false;
        id = ItemId::fromText(QByteArrayView(text.data(), qsizetype(text.size())));
        return true;
    }

    bool string(dom::element value, const char *key, std::string_view &text)
    {
        return value.get_string().get(text) == simdjson::SUCCESS || fail(key, "a string");
    }

    bool boolean(dom::element value, const char *key, bool &flag)
    {
        return value.get_bool().get(flag) == simdjson::SUCCESS || fail(key, "a boolean");
    }

    bool fail(const char *key, const char *expected)
    {
        error = QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected));
        return false;
    }

    // Called once per list level, innermost first, so each outer place goes in front of those
    // already there. An error from entry 0 of a deck at entry 2 first ends in " (at list[0])"; the
    // next call inserts after the five characters of " (at " and makes it " (at list[2].list[0])".
    // The index counts skipped kinds as well, so it matches the position in the file. Gives false
    // so that callers can return it directly.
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

// The parser may read this many bytes past the end of the text. The subtraction is signed, so a
// capacity smaller than the size gives false.
bool hasPadding(const QByteArray &json) { return json.capacity() - json.size() >= qsizetype(simdjson::SIMDJSON_PADDING); }

// Parses the text as one JSON object; the object lives as long as the parser.
Result<dom::object> parseObject(dom::parser &parser, const QByteArray &json)
{
    dom::element root;
    // The last argument says whether the parser may copy the text into a padded buffer of its own;
    // that is needed only when the spare room is lacking.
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

template<class Record, class Read>
Result<Record> convert(const QByteArray &json, Record record, Read read)
{
    // Declared before the object and alive until read() is done, since everything the reader looks
    // at lies in it. After a failure the partly filled record is dropped.
    dom::parser parser;
    auto object = parseObject(parser, json);
    if (!object.ok())
        return Result<Record>::failure(object.error());
    RecordReader reader;
    if (!read(reader, object.value(), record))
        return Result<Record>::failure(reader.error);
    return record;
}


bool readTopLevel(RecordReader &reader, dom::object object, std::optional<Item> &item)
{
    const Fields fields(object);
    if (fields.type == "item") {
        DeckPtr deck = blankDeck();
        if (!reader.readDeck(fields, *deck))
            return false;
        item.emplace(std::move(deck));
        return true;
    }
    // A missing or unknown type makes a card here, whereas readList() skips such an entry.
    CardPtr card = blankCard();
    if (!reader.readCard(fields, *card))
        return false;
    item.emplace(std::move(card));
    return true;
}

}  // namespace

Result<QNCard> QNCard::fromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, QNCard &card) { return reader.readCard(Fields(object), card); };
    return convert(json, QNCard(QByteArray(), QByteArray(), 0, ItemId()), read);
}

Result<DeckPtr> Deck::fromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, DeckPtr &deck) { return reader.readDeck(Fields(object), *deck); };
    return convert(json, blankDeck(), read);
}

Result<Item> itemFromJson(const QByteArray &json)
{
    auto read = [](RecordReader &reader, dom::object object, std::optional<Item> &item) {
        return readTopLevel(reader, object, item);
    };
    // Item has no empty state, so the record starts as an empty optional; readTopLevel() fills it
    // on every path that gives true, which makes the dereference below valid.
    auto item = convert(json, std::optional<Item>(), read);
    if (!item.ok())
        return Result<Item>::failure(item.error());
    return *item.value();
}

Result<QByteArray> readFileForJson(const QString &path)
{
    const Result<int> descriptor = openRegularFile(path);
    if (!descriptor.ok())
        return Result<QByteArray>::failure(descriptor.error());
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it; if opening fails, it is closed by
    // hand.
    if (!file.open(descriptor.value(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor.value());
        return Result<QByteArray>::failure(file.errorString());
    }
    const qint64 size = file.size();
    QByteArray bytes;
    // Reserving before resizing leaves the padding as spare capacity behind the text, which is
    // what hasPadding() looks for.
    bytes.reserve(qsizetype(size) + qsizetype(simdjson::SIMDJSON_PADDING));
    bytes.resize(qsizetype(size));
    // A file that got shorter since its size was taken fails here instead of giving a partly
    // filled buffer.
    if (file.read(bytes.data(), size) != size)
        return Result<QByteArray>::failure(file.errorString());
    return bytes;
}
