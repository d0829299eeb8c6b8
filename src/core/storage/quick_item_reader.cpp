/*
 * Reads a deck or a card from JSON in one forward pass, and gives nothing at the first thing it
 * does not expect. read passes the top object to readRecord; nested lists go through readField to
 * readList, which calls readRecord again for each element. A list keeps its faces in one FaceBlock
 * and its cards in one vector. Both may move while they grow, so positions are recorded during the
 * pass and turned into pointers only when the list is complete.
 */
#include "core/storage/quick_item_reader.h"

#include "core/records/deck.h"

#include <simdjson.h>

#include <cstring>
#include <variant>
#include <vector>

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

namespace {

// Deeper nesting is left to the thorough reader, which refuses what is too deep.
constexpr int deepestList = 400;

// The faces of one list, unescaped one after another into one block that the
// list's cards then share: a face of its own would cost an allocation and a header.
class FaceBlock {
public:
    // An offset, not a pointer, because block_ may move when it is resized. The size leaves out
    // the closing zero byte.
    struct Span {
        qsizetype at = -1;  // -1: no face
        qsizetype size = 0;
    };

    // mark and rollBack give back the room of faces that turn out not to be needed; the bytes stay
    // until the next face overwrites them.
    qsizetype mark() const { return used_; }
    void rollBack(qsizetype mark) { used_ = mark; }

    bool add(const od::parser &parser, od::value &value, Span &span)
    {
        // The token includes the quotes, so its length is more than the unescaped text can need.
        const std::string_view token = value.raw_json_token();
        od::raw_json_string raw;
        if (value.get_raw_json_string().get(raw) != SUCCESS)
            return false;
        // Unescaping never lengthens a string; the parser writes up to its padding past the end.
        const qsizetype needed = used_ + qsizetype(token.size() + simdjson::SIMDJSON_PADDING);
        // Doubles the block, but with at most 4 MiB (4 << 20) to spare: a block of 1000 bytes that
        // needs 1200 grows to 2000, while one of 10 MiB that needs slightly more grows to about 14
        // MiB, not 20.
        if (block_.size() < needed)
            block_.resize(qMax(needed, qMin(2 * block_.size(), needed + maxSpare)));
        auto *const start = reinterpret_cast<uint8_t *>(block_.data() + used_);
        uint8_t *end = start;
        if (parser.unescape(raw, end).error() != SUCCESS)
            return false;
        *end = 0;  // a face is terminated like any QByteArray
        span = {used_, qsizetype(end - start)};
        // The extra byte steps over the closing zero: "abc" in an empty block gives the span 0, 3
        // and the next face starts at 4.
        used_ += span.size + 1;
        return true;
    }

    // Trims the block to what it holds, after which faces can be handed out.
    void finish()
    {
        // Both calls may move the block, so they must come before the first call of face and no
        // face may be added afterwards.
        block_.resize(used_);
        block_.squeeze();
    }

    QByteArray face(Span span)
    {
        if (span.at < 0)
            return {};
        // The new array points into the block and shares its header. The pointer made from that
        // header takes over a reference without adding one, so it is counted by hand here; without
        // that the block would be freed while faces still use it. The block's memory lives until
        // its last face is gone.
        QByteArray::DataPointer &data = block_.data_ptr();
        data.d_ptr()->ref();
        return QByteArray(QByteArray::DataPointer(data.d_ptr(), data.data() + span.at, span.size));
    }

private:
    static constexpr qsizetype maxSpare = 4 << 20;
    QByteArray block_;
    qsizetype used_ = 0;
};

enum class Kind { Other, Card, Deck };

// The keys of one record, gathered in one pass: its kind is known only at the end.
struct Record {
    Kind kind = Kind::Other;
    FaceBlock::Span front, back;
    qint64 nextStudyTime = 0;
    std::optional<ItemId> id;
    QString name;
    bool shuffle = false;
    bool hiddenByDefault = false;
    std::shared_ptr<ItemList> list;
};

// Each key is a bit of its own, so readRecord can keep the keys already seen in one number.
// Unknown is 0 and never marks anything.
enum Key : unsigned {
    Front = 1,
    Back = 2,
    NextStudyTime = 4,
    Id = 8,
    List = 16,
    Name = 32,
    Shuffle = 64,
    HiddenByDefault = 128,
    Type = 256,
    Unknown = 0,
};

// Keys are compared as they lie in the file; one written with escapes is Unknown.
Key keyOf(od::raw_json_string key)
{
    // The first character leaves at most two names to compare. For an empty key it is the closing
    // quote, which ends at Unknown.
    switch (*key.raw()) {
    case 'f': return key.unsafe_is_equal("front") ? Front : Unknown;
    case 'b': return key.unsafe_is_equal("back") ? Back : Unknown;
    case 'i': return key.unsafe_is_equal("id") ? Id : Unknown;
    case 'l': return key.unsafe_is_equal("list") ? List : Unknown;
    case 'n': return key.unsafe_is_equal("name") ? Name : key.unsafe_is_equal("nextStudyTime") ? NextStudyTime : Unknown;
    case 's': return key.unsafe_is_equal("shuffle") ? Shuffle : Unknown;
    case 'h': return key.unsafe_is_equal("hiddenByDefault") ? HiddenByDefault : Unknown;
    case 't': return key.unsafe_is_equal("type") ? Type : Unknown;
    default: return Unknown;
    }
}

// A string's text: read where it lies, or unescaped into the scratch buffer.
bool text(const od::parser &parser, od::value &value, std::vector<uint8_t> &scratch, std::string_view &text)
{
    const std::string_view token = value.raw_json_token();
    od::raw_json_string raw;
    if (value.get_raw_json_string().get(raw) != SUCCESS)
        return false;
    // For "abc" followed by two blanks the last quote is at 4, and the text is the 3 characters
    // from position 1. A quote at 0 would be the opening one, with no end to the string.
    const size_t close = token.rfind('"');  // the token is the string and the blanks after it
    if (close == 0 || close == std::string_view::npos)
        return false;
    text = token.substr(1, close - 1);
    if (std::memchr(text.data(), '\\', text.size()) == nullptr)
        return true;
    // The result then lies in scratch, which the next call may overwrite, so callers use the text
    // before they read another string.
    scratch.resize(token.size() + simdjson::SIMDJSON_PADDING);
    uint8_t *end = scratch.data();
    return parser.unescape(raw, end).get(text) == SUCCESS;
}

class Reader {
public:
    Reader(const od::parser &parser, const std::function<void(const char *)> &passed) : parser_(parser), passed_(passed) {}

    bool readRecord(od::object object, FaceBlock &faces, Record &record, int depth)
    {
        // A repeated key ends the quick read like an unknown one: after front and back seen is 3,
        // and another back gives 3 & 2, which is not 0.
        unsigned seen = 0;
        for (auto entry : object) {
            od::field field;
            if (std::move(entry).get(field) != SUCCESS)
                return false;
            const Key key = keyOf(field.key());
            if (key == Unknown || (seen & key))
                return false;
            seen |= key;
            if (!readField(key, field.value(), faces, record, depth))
                return false;
        }
        // From here on record.id is filled in either way, which lets the callers take *record.id
        // without asking.
        if (!(seen & Id))
            record.id = ItemId::generate();
        return true;
    }

    bool readList(od::array array, ItemList &list, int depth)
    {
        // The top record has depth 0 and its list depth 1, so 400 lists within one another are
        // read and the next one is refused.
        if (depth > deepestList)
            return false;
        FaceBlock faces;
        // Cards share one allocation; positions in it are taken once it is complete.
        auto cards = std::make_shared<std::vector<QNCard>>();
        std::vector<std::pair<FaceBlock::Span, FaceBlock::Span>> cardFaces;
        std::vector<std::variant<size_t, DeckPtr>> entries;
        for (auto element : array) {
            od::value value;
            const char *at = nullptr;
            if (element.get(value) != SUCCESS || value.current_location().get(at) != SUCCESS)
                return false;
            if (passed_)
                passed_(at);
            od::object object;
            if (value.get_object().get(object) != SUCCESS)
                return false;
            // Faces are unescaped before the record's type is known, so the place is noted for
            // going back.
            const qsizetype mark = faces.mark();
            Record record;
            if (!readRecord(object, faces, record, depth))
                return false;
            if (record.kind == Kind::Card) {
                // The faces stay empty for now and are filled in after finish(); cardFaces has one
                // pair for each card, at the same position.
                cards->emplace_back(QByteArray(), QByteArray(), record.nextStudyTime, std::move(*record.id));
                cardFaces.emplace_back(record.front, record.back);
                entries.emplace_back(cards->size() - 1);
                continue;
            }
            // A deck has no faces, and a record of another type is dropped altogether, so the room
            // either took is given back. A dropped record does not fail the list.
            faces.rollBack(mark);
            if (record.kind == Kind::Deck)
                entries.emplace_back(makeDeck(record));
        }
        faces.finish();
        // This may move the cards, so it has to come before any pointer to one is taken.
        cards->shrink_to_fit();
        list.reserve(entries.size());
        for (size_t i = 0; i < cards->size(); ++i) {
            (*cards)[i].front = faces.face(cardFaces[i].first);
            (*cards)[i].back = faces.face(cardFaces[i].second);
        }
        // entries kept cards and decks in the order of the file. Each card pointer shares
        // ownership of the whole vector, so all the cards of a list stay in memory as long as one
        // of them is in use.
        for (auto &entry : entries) {
            if (const size_t *card = std::get_if<size_t>(&entry))
                list.emplace_back(CardPtr(cards, &(*cards)[*card]));
            else
                list.emplace_back(std::move(std::get<DeckPtr>(entry)));
        }
        return true;
    }

    static DeckPtr makeDeck(Record &record)
    {
        // A deck without a "list" gets an empty one, so the pointer passed on is not null. The
        // record is emptied by the moves and cannot be used again.
        auto list = record.list ? std::move(record.list) : std::make_shared<ItemList>();
        return std::make_shared<Deck>(std::move(record.name), record.shuffle, record.hiddenByDefault,
                                      record.hiddenByDefault, std::move(list), std::move(*record.id));
    }

private:
    bool readField(Key key, od::value value, FaceBlock &faces, Record &record, int depth)
    {
        std::string_view textValue;
        switch (key) {
        case Front: return faces.add(parser_, value, record.front);
        case Back: return faces.add(parser_, value, record.back);
        case NextStudyTime: {
            int64_t seconds = 0;
            if (value.get_int64().get(seconds) != SUCCESS)
                return false;
            record.nextStudyTime = seconds;
            return true;
        }
        case Id:
            if (!text(parser_, value, scratch_, textValue))
                return false;
            record.id = ItemId::fromText(QByteArrayView(textValue.data(), qsizetype(textValue.size())));
            return true;
        case List: {
            od::array array;
            // The list may be left partly filled when reading fails, but then the false goes up
            // through every level and the whole result is dropped.
            record.list = std::make_shared<ItemList>();
            return value.get_array().get(array) == SUCCESS && readList(array, *record.list, depth + 1);
        }
        case Name:
            if (!text(parser_, value, scratch_, textValue))
                return false;
            record.name = QString::fromUtf8(textValue.data(), qsizetype(textValue.size()));
            return true;
        case Shuffle: return value.get_bool().get(record.shuffle) == SUCCESS;
        case HiddenByDefault: return value.get_bool().get(record.hiddenByDefault) == SUCCESS;
        case Type:
            if (!text(parser_, value, scratch_, textValue))
                return false;
            // Another type is no failure here: readList leaves such a record out, and read treats
            // it as a card.
            record.kind = textValue == "card" ? Kind::Card : textValue == "item" ? Kind::Deck : Kind::Other;
            return true;
        case Unknown: break;
        }
        return false;
    }

    // Both are references, so the parser and the callback must outlive the reader, as they do
    // within read.
    const od::parser &parser_;
    const std::function<void(const char *)> &passed_;
    std::vector<uint8_t> scratch_;
};

}  // namespace

// Keeps the simdjson type inside this source file; the destructor is defined below it because
// deleting a Parser needs its full definition. The parser stays with the object, so its buffers
// serve one read after another.
struct QuickItemReader::Parser {
    od::parser parser;
};

QuickItemReader::QuickItemReader() : parser_(std::make_unique<Parser>()) {}
QuickItemReader::~QuickItemReader() = default;

std::optional<Item> QuickItemReader::read(const char *json, size_t size, const std::function<void(const char *)> &passed)
{
    od::document document;
    od::object object;
    // The view promises SIMDJSON_PADDING readable bytes after size, so the caller has to provide
    // them; nothing here checks it.
    const simdjson::padded_string_view view(json, size, size + simdjson::SIMDJSON_PADDING);
    if (parser_->parser.iterate(view).get(document) != SUCCESS || document.get_object().get(object) != SUCCESS)
        return std::nullopt;
    Reader reader(parser_->parser, passed);
    FaceBlock faces;
    Record record;
    const char *trailing = nullptr;
    // The position must be past the end once the record is read, so text after the closing brace
    // also gives no result.
    if (!reader.readRecord(object, faces, record, 0) || document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    // At the top, whatever is not a deck is a card.
    if (record.kind == Kind::Deck)
        return Item(Reader::makeDeck(record));
    // A single card goes through the same steps as a list: the block is trimmed first, and only
    // then are its two faces handed out.
    faces.finish();
    auto card = std::make_shared<QNCard>(faces.face(record.front), faces.face(record.back), record.nextStudyTime,
                                         std::move(*record.id));
    return Item(std::move(card));
}
