/*
 * Turns the due times and progress of cards into JSON and back, and brings lists of such entries
 * together. collect takes entries from the item tree, toJson writes them, readFile tries quickRead
 * before it falls back on fromJson, and apply puts entries back on the cards. fromJson drives
 * Reader, whose methods return false after leaving the reason in problem; the first false ends the
 * whole read. collect lists entries in tree order, and apply gains speed from that order but does
 * not depend on it.
 */
#include "core/storage/progress_file.h"

#include "core/records/item_json.h"
#include "core/records/json_writer.h"
#include "core/scheduling/progress_ranges.h"
#include "core/storage/file_copy.h"
#include "core/storage/quick_progress_reader.h"

#include <QHash>
#include <QLocale>

#include <simdjson.h>

#include <cmath>
#include <cstring>

namespace ProgressFile {
namespace {

using namespace ProgressRanges;

// The character before the number is the bracket or comma that separates it from what came
// earlier. Callers cast int and enum values to qint64 because an int would fit this overload and
// the double one equally well, and the call would not compile.
void appendNumber(QByteArray &out, char before, qint64 value)
{
    out.append(before);
    out.append(QByteArray::number(value));
}

// A whole value such as 3.0 comes out as 3, which real() still accepts, since get_double also
// reads numbers without a fraction.
void appendNumber(QByteArray &out, char before, double value)
{
    out.append(before);
    out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));  // read back to the same bits
}

// The text starts with a comma, so it can only follow another field of the card's object; toJson
// writes "due" first. memory() and log() know the numbers by position alone, so a change of order
// here needs the same change there.
void appendProgress(QByteArray &out, const CardProgress &progress)
{
    const Fsrs::Memory &m = progress.memory;
    out.append(",\"memory\":");
    appendNumber(out, '[', qint64(m.state));
    appendNumber(out, ',', m.stability);
    appendNumber(out, ',', m.difficulty);
    appendNumber(out, ',', qint64(m.step));
    appendNumber(out, ',', m.due);
    appendNumber(out, ',', m.lastReview);
    appendNumber(out, ',', qint64(m.intervalDays));
    appendNumber(out, ',', qint64(m.reps));
    appendNumber(out, ',', qint64(m.lapses));
    out.append("],\"log\":[");
    // Answers are flattened into one row: two answers give six numbers, the fourth being the time
    // of the second answer.
    for (size_t i = 0; i < progress.log.size(); ++i) {
        const ReviewEntry &entry = progress.log[i];
        if (i > 0)
            out.append(',');
        out.append(QByteArray::number(entry.at));
        appendNumber(out, ',', qint64(entry.grade));
        appendNumber(out, ',', qint64(entry.stateBefore));
    }
    out.append(']');
}

namespace od = simdjson::ondemand;

// Reads in one forward pass, without building a document: a progress file has a
// record for every card studied, and start-up reads them all. Keys are compared as
// written: this program never escapes them, and a key it cannot match is unknown.
struct Reader {
    // Holds the reason once a method has returned false; fromJson hands it on as the error of the
    // whole file.
    QString problem;

    // End of the input, which limits the search for a key's closing quote. It must be set before
    // the first call of keyOf.
    const char *textEnd = nullptr;
    std::vector<ReviewEntry> answers_;  // reused from card to card

    // The field's key as written, found without copying it; one with an escape is unescaped.
    simdjson::error_code keyOf(simdjson::simdjson_result<od::field> result, od::field &field, std::string_view &key) const
    {
        if (const auto error = std::move(result).get(field))
            return error;
        const char *start = field.key().raw();
        const char *end = static_cast<const char *>(std::memchr(start, '"', size_t(textEnd - start)));
        if (!end)
            return simdjson::UNCLOSED_STRING;
        key = std::string_view(start, size_t(end - start));
        if (key.find('\\') == std::string_view::npos)
            return simdjson::SUCCESS;
        return field.unescaped_key().get(key);
    }

    // A value of the wrong type or range is the file's content at fault; anything else
    // is its syntax.
    bool fail(simdjson::error_code error, const QString &whatIsWrong)
    {
        // The result is false in every case, so that callers can set the reason and leave with a
        // single return statement.
        switch (error) {
        case simdjson::INCORRECT_TYPE:
        case simdjson::NUMBER_ERROR:
        case simdjson::NUMBER_OUT_OF_RANGE:
            problem = whatIsWrong;
            break;
        default:
            problem = QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error)));
        }
        return false;
    }

    // Writes out only when the number is accepted. A fraction such as 2.5 is refused by get_int64,
    // and a number outside low to high is reported as NUMBER_OUT_OF_RANGE, so both lead to the
    // message that names the range and not to the one about syntax.
    bool whole(od::value value, qint64 low, qint64 high, qint64 &out, const char *what)
    {
        int64_t number = 0;
        const auto error = value.get_int64().get(number);
        if (error == simdjson::SUCCESS && number >= low && number <= high) {
            out = number;
            return true;
        }
        return fail(error == simdjson::SUCCESS ? simdjson::NUMBER_OUT_OF_RANGE : error,
                    QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(QLatin1String(what)).arg(low).arg(high));
    }

    // Works like whole(), with both limits included. The isfinite check keeps infinities and NaN
    // out whatever limits a caller passes.
    bool real(od::value value, double low, double high, double &out, const char *what)
    {
        double number = 0;
        const auto error = value.get_double().get(number);
        if (error == simdjson::SUCCESS && std::isfinite(number) && number >= low && number <= high) {
            out = number;
            return true;
        }
        return fail(error == simdjson::SUCCESS ? simdjson::NUMBER_OUT_OF_RANGE : error,
                    QStringLiteral("\"%1\" must be a number from %2 to %3").arg(QLatin1String(what)).arg(low).arg(high));
    }

    // [state, stability, difficulty, step, due, lastReview, interval, reps, lapses]
    bool memory(od::array array, Fsrs::Memory &m)
    {
        // The position in the array picks both the name for messages and the case below, and the
        // number of names is the count required. Names, cases and appendProgress have to stay in
        // step.
        static constexpr const char *names[] = {"state", "stability", "difficulty", "step",  "due",
                                                "lastReview", "interval", "reps",   "lapses"};
        qint64 state = 0, step = 0, interval = 0, reps = 0, lapses = 0;
        int index = 0;
        for (auto element : array) {
            od::value value;
            if (const auto error = element.get(value))
                return fail(error, {});
            bool read = false;
            switch (index) {
            case 0: read = whole(value, 0, highestState, state, names[index]); break;
            case 1: read = real(value, 0, mostStability, m.stability, names[index]); break;
            case 2: read = real(value, 0, mostDifficulty, m.difficulty, names[index]); break;
            case 3: read = whole(value, 0, mostStep, step, names[index]); break;
            case 4: read = whole(value, 0, latestTime, m.due, names[index]); break;
            case 5: read = whole(value, 0, latestTime, m.lastReview, names[index]); break;
            case 6: read = whole(value, 0, longestIntervalDays, interval, names[index]); break;
            case 7: read = whole(value, 0, mostCount, reps, names[index]); break;
            case 8: read = whole(value, 0, mostCount, lapses, names[index]); break;
            default: break;
            }
            // A tenth number has index 9 and falls to the default case, where read stays false and
            // no reason has been set, so the count message is set here. For index 0 to 8, whole or
            // real has already said what is wrong.
            if (!read) {
                if (index >= int(std::size(names)))
                    problem = QStringLiteral("\"memory\" must hold 9 numbers");
                return false;
            }
            ++index;
        }
        // Catches a row that ended too soon; one that is too long was stopped inside the loop.
        if (index != int(std::size(names))) {
            problem = QStringLiteral("\"memory\" must hold 9 numbers");
            return false;
        }
        // These numbers are narrowed only after passing their range checks. The checks so far
        // looked at each number alone; consistent() then judges them together. On a failure m may
        // be partly filled, which does no harm because the whole read is given up.
        m.state = Fsrs::CardState(state);
        m.step = int(step);
        m.intervalDays = int(interval);
        m.reps = int(reps);
        m.lapses = int(lapses);
        if (!consistent(m)) {
            problem = QStringLiteral("a card that was answered needs a stability above 0 and a difficulty of at least 1");
            return false;
        }
        return true;
    }

    // Each answer as three numbers in a row: time, grade, state before it.
    bool log(od::array array, std::vector<ReviewEntry> &entries)
    {
        // n runs through 0, 1, 2 and picks the limits and the name for the number at hand. The
        // third number completes an answer and sets n back to 0, so seven numbers give two answers
        // and leave n at 1, which is refused after the loop.
        static constexpr qint64 lows[] = {0, lowestGrade, 0}, highs[] = {latestTime, highestGrade, highestState};
        static constexpr const char *names[] = {"time", "grade", "state"};
        qint64 numbers[3] = {};
        int n = 0;
        for (auto element : array) {
            od::value value;
            if (const auto error = element.get(value))
                return fail(error, {});
            if (!whole(value, lows[n], highs[n], numbers[n], names[n]))
                return false;
            if (++n == 3) {
                entries.push_back({numbers[0], Fsrs::Grade(numbers[1]), Fsrs::CardState(numbers[2])});
                n = 0;
            }
        }
        if (n != 0) {
            problem = QStringLiteral("each answer of a \"log\" must be three numbers: time, grade, state");
            return false;
        }
        return true;
    }

    // One card's record: its due time, and its memory with its log when it has them.
    bool card(od::object object, Entry &entry)
    {
        // Fields may come in any order and unknown ones are passed over, so what is required can
        // be checked only after the loop. The plain pointer is for filling in the object;
        // entry.progress owns it.
        bool haveDue = false, haveLog = false;
        CardProgress *progress = nullptr;
        for (auto result : object) {
            od::field field;
            std::string_view key;
            if (const auto error = keyOf(result, field, key))
                return fail(error, {});
            od::value value = field.value();
            if (key == "due") {
                int64_t due = 0;
                if (const auto error = value.get_int64().get(due))
                    return fail(error, QStringLiteral("the \"due\" of each card must be a whole number"));
                entry.due = due;
                haveDue = true;
            } else if (key == "memory") {
                od::array memory;
                if (const auto error = value.get_array().get(memory))
                    return fail(error, QStringLiteral("\"memory\" must be an array"));
                // Only the first "memory" allocates. A repeated one overwrites the numbers in the
                // same object, so the last one counts.
                if (!progress) {
                    progress = new CardProgress;
                    entry.progress = CardProgressPtr(progress);
                }
                if (!this->memory(memory, progress->memory))
                    return false;
            } else if (key == "log") {
                od::array array;
                if (const auto error = value.get_array().get(array))
                    return fail(error, QStringLiteral("a card with \"memory\" needs a \"log\" array"));
                // The log may come before "memory", when there is no progress to hold it yet, so
                // the answers wait in answers_ until the loop is over. Clearing first drops the
                // previous card's answers and those of a repeated "log". A log without any
                // "memory" is still checked, then left unused.
                answers_.clear();
                if (!log(array, answers_))
                    return false;
                haveLog = true;
            }
        }
        // A due of 0 in the file is accepted; only a record without the key fails here.
        if (!haveDue) {
            problem = QStringLiteral("the \"due\" of each card must be a whole number");
            return false;
        }
        if (progress && !haveLog) {
            problem = QStringLiteral("a card with \"memory\" needs a \"log\" array");
            return false;
        }
        if (progress)
            progress->log.assign(answers_.begin(), answers_.end());  // one allocation of the right size
        return true;
    }
};

}  // namespace

Entries collect(const Item &topLevel)
{
    Entries entries;
    // A card with a time of 0 and no progress is left out, so a card missing from the entries
    // means there was nothing to keep. The order is that of forEachCard, the same walk that apply
    // makes.
    forEachCard(topLevel, [&entries](const QNCard &card) {
        if (card.nextStudyTime != 0 || card.progress)
            entries.push_back({card.uniqueId, card.nextStudyTime, card.progress});
    });
    return entries;
}

QByteArray toJson(const Entries &entries)
{
    QByteArray out("{\"cards\":{");
    // An estimate that saves most regrowth: two entries reserve 2 * 64 + 16 = 144 bytes. The 16
    // covers the 12 characters of the outer braces and "cards"; long logs simply make the array
    // grow.
    out.reserve(qsizetype(entries.size()) * 64 + 16);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        JsonWriter::appendString(out, entries[i].id.toUtf8());
        out.append(":{\"due\":");
        out.append(QByteArray::number(entries[i].due));
        if (entries[i].progress)
            appendProgress(out, *entries[i].progress);
        out.append('}');
    }
    out.append("}}");
    return out;
}

Result<Entries> fromJson(const QByteArray &json)
{
    using R = Result<Entries>;
    // A file read by readFileForJson has the parser's padding already; other text is copied.
    const bool padded = json.capacity() - json.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    // The parser may read past the end of the text, hence the padding. It also reads values
    // straight from this memory as the loops below reach them, so copy, when it is used, has to
    // live until the function returns.
    const simdjson::padded_string copy = padded ? simdjson::padded_string() : simdjson::padded_string(json.constData(), size_t(json.size()));
    const simdjson::padded_string_view input = padded ? simdjson::padded_string_view(json.constData(), size_t(json.size()),
                                                                                       size_t(json.capacity()))
                                                      : simdjson::padded_string_view(copy);
    od::parser parser;
    od::document document;
    Reader read;
    read.textEnd = input.data() + input.size();
    if (const auto error = parser.iterate(input).get(document)) {
        read.fail(error, {});
        return R::failure(read.problem);
    }
    od::object root;
    if (const auto error = document.get_object().get(root)) {
        read.fail(error, QStringLiteral("\"cards\" must be an object"));
        return R::failure(read.problem);
    }
    Entries entries;
    bool haveCards = false;
    // Other keys at the top are passed over, but "cards" must appear; an empty object there is
    // valid and gives no entries.
    for (auto rootResult : root) {
        od::field rootField;
        std::string_view rootKey;
        if (const auto error = read.keyOf(rootResult, rootField, rootKey)) {
            read.fail(error, {});
            return R::failure(read.problem);
        }
        if (rootKey != "cards")
            continue;
        od::object cards;
        if (const auto error = rootField.value().get_object().get(cards)) {
            read.fail(error, QStringLiteral("\"cards\" must be an object"));
            return R::failure(read.problem);
        }
        haveCards = true;
        // A second "cards" object replaces what the first one gave.
        entries.clear();
        for (auto result : cards) {
            od::field field;
            std::string_view key;
            od::object card;
            if (const auto error = read.keyOf(result, field, key)) {
                read.fail(error, {});
                return R::failure(read.problem);
            }
            if (const auto error = field.value().get_object().get(card)) {
                read.fail(error, QStringLiteral("each card must be an object"));
                return R::failure(read.problem);
            }
            // Identifiers are not compared with earlier ones, so one that is listed twice gives
            // two entries.
            Entry entry{ItemId::fromText(QByteArrayView(key.data(), qsizetype(key.size()))), 0, {}};
            if (!read.card(card, entry))
                return R::failure(read.problem);
            entries.push_back(std::move(entry));
        }
    }
    if (!haveCards)
        return R::failure(QStringLiteral("\"cards\" must be an object"));
    // The parser checks only as far as it has walked. Once the root object is used up the position
    // must be past the end; for {"cards":{}} x it still points at the x, and the file is refused.
    const char *trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS)
        return R::failure(QStringLiteral("not valid JSON (text after the end)"));
    return entries;
}

Result<Entries> readFile(const QString &path)
{
    {
        // The quick way never reports an error: if the copy cannot be read or quickRead gives
        // nothing, the file is read afresh and fromJson decides, with a message where it fails.
        // The inner block releases the first copy before that second read.
        FileCopy copy;
        if (copy.read(path)) {
            if (std::optional<Entries> entries = quickRead(copy.data(), copy.size(), [&copy](const char *at) { copy.passed(at); }))
                return std::move(*entries);
        }
    }
    const Result<QByteArray> bytes = readFileForJson(path);
    return bytes.ok() ? fromJson(bytes.value()) : Result<Entries>::failure(bytes.error());
}

void Merged::merge(const Entries &changes)
{
    // The index is built from whatever entries holds at the first merge. From then on entries must
    // change through merge alone: an entry inserted, removed or moved elsewhere would leave the
    // stored positions wrong.
    if (at_.isEmpty()) {
        at_.reserve(qsizetype(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            at_.insert(entries[i].id, i);
    }
    for (const Entry &change : changes) {
        if (const auto it = at_.constFind(change.id); it != at_.cend()) {
            entries[*it] = change;
        } else {
            // The size before push_back is the position the new entry will get: with three entries
            // held, it is 3. Recording it at once also lets a card that occurs twice in changes
            // replace its own entry.
            at_.insert(change.id, entries.size());
            entries.push_back(change);
        }
    }
}

void addLater(Entries &into, const Entries &later)
{
    // Positions stay valid throughout, since entries are only replaced in place or added at the
    // end.
    QHash<ItemId, size_t> at;
    at.reserve(qsizetype(into.size()));
    for (size_t i = 0; i < into.size(); ++i)
        at.insert(into[i].id, i);
    // An entry without progress counts as 0 answers, so it replaces another without answers but
    // never one that has some. At equal counts the later entry wins: 2 against 2 replaces, 2
    // against 3 does not.
    const auto answers = [](const Entry &entry) { return entry.progress ? entry.progress->log.size() : size_t(0); };
    for (const Entry &entry : later) {
        const auto it = at.constFind(entry.id);
        if (it == at.cend()) {
            at.insert(entry.id, into.size());
            into.push_back(entry);
        } else if (answers(entry) >= answers(into[*it])) {
            into[*it] = entry;
        }
    }
}

void apply(const Item &topLevel, const Entries &entries, ThisRun thisRun)
{
    // Beyond saving the walk, this makes an empty byId below mean that it has not been built yet;
    // with no entries it would be set up again for each card.
    if (entries.empty())
        return;
    const auto give = [thisRun](QNCard &card, const Entry &entry) {
        if (thisRun == ThisRun::Kept && (card.nextStudyTime != 0 || card.progress))
            return;
        card.nextStudyTime = entry.due;
        card.progress = entry.progress;
    };
    // The file lists the cards in their order when it was written: most are found in
    // turn, the rest by identifier.
    size_t next = 0;
    QHash<ItemId, const Entry *> byId;
    forEachCard(topLevel, [&](QNCard &card) {
        // With entries A, C, D and cards A, B, C, D, card A takes the first entry, B matches
        // neither C nor anything in byId, and C and D are again found in turn. An entry whose card
        // is gone, or came earlier in the tree, holds next where it is, and the cards after that
        // go through byId.
        if (next < entries.size() && entries[next].id == card.uniqueId) {
            give(card, entries[next++]);
            return;
        }
        // Built only when a card first fails to match in turn, so an unchanged deck with every
        // card listed never pays for it. The pointers lead into entries, which does not change
        // during the walk.
        if (byId.isEmpty()) {
            byId.reserve(qsizetype(entries.size()));
            for (const Entry &entry : entries)
                byId.insert(entry.id, &entry);
        }
        if (const auto it = byId.constFind(card.uniqueId); it != byId.cend())
            give(card, **it);
    });
}

}  // namespace ProgressFile
