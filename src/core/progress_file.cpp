/*
 * Stores study progress apart from the cards themselves, as one JSON object keyed by card
 * identifier. collect gathers entries from a tree and toJson writes them; fromJson reads them back
 * and apply puts them on the cards of a tree. Reading is all or nothing: the first bad value fails
 * the whole text, and apply is a separate step, so a failed read changes no card. Entries keep the
 * order of the tree, which apply uses to match most cards without a lookup.
 */
#include "progress_file.h"

#include "json_writer.h"

#include <QHash>

#include <simdjson.h>

#include <cmath>

namespace ProgressFile {
namespace {

// Far beyond any real value, and small enough that no sum of them overflows.
constexpr qint64 latestTime = qint64(1) << 50;
// Below the largest 32-bit int, so the casts to int in Reader::memory lose nothing.
constexpr qint64 mostCount = qint64(1) << 30;

void appendNumber(QByteArray &out, const char *key, qint64 value)
{
    out.append(key);
    out.append(QByteArray::number(value));
}

void appendNumber(QByteArray &out, const char *key, double value)
{
    out.append(key);
    out.append(QByteArray::number(value, 'g', 17));  // read back to the same bits
}

// Continues an object that toJson has opened and written \"due\" into, hence the leading comma;
// toJson also closes it. An answer becomes a triple such as [100,3,2]: time, grade, state before.
void appendProgress(QByteArray &out, const CardProgress &progress)
{
    const Fsrs::Memory &m = progress.memory;
    // The casts choose the whole-number overload; a plain int converts equally well to qint64 and
    // double and would be ambiguous.
    appendNumber(out, ",\"memory\":{\"state\":", qint64(m.state));
    appendNumber(out, ",\"stability\":", m.stability);
    appendNumber(out, ",\"difficulty\":", m.difficulty);
    appendNumber(out, ",\"step\":", qint64(m.step));
    appendNumber(out, ",\"due\":", m.due);
    appendNumber(out, ",\"lastReview\":", m.lastReview);
    appendNumber(out, ",\"interval\":", qint64(m.intervalDays));
    appendNumber(out, ",\"reps\":", qint64(m.reps));
    appendNumber(out, ",\"lapses\":", qint64(m.lapses));
    out.append("},\"log\":[");
    for (size_t i = 0; i < progress.log.size(); ++i) {
        const ReviewEntry &entry = progress.log[i];
        out.append(i == 0 ? "[" : ",[");
        out.append(QByteArray::number(entry.at));
        out.append(',');
        out.append(QByteArray::number(int(entry.grade)));
        out.append(',');
        out.append(QByteArray::number(int(entry.stateBefore)));
        out.append(']');
    }
    out.append(']');
}

// Checked reading of numbers. Each method returns false with problem set, and the two number
// readers leave out untouched when they fail.
struct Reader {
    QString problem;

    bool whole(simdjson::dom::element value, qint64 low, qint64 high, qint64 &out, const char *what)
    {
        int64_t number = 0;
        // Checking the range here is what lets callers cast the result to an enum or an int.
        if (value.get_int64().get(number) != simdjson::SUCCESS || number < low || number > high) {
            problem = QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                          .arg(QLatin1String(what)).arg(low).arg(high);
            return false;
        }
        out = number;
        return true;
    }

    bool whole(simdjson::dom::object object, const char *key, qint64 low, qint64 high, qint64 &out)
    {
        simdjson::dom::element value;
        if (object[key].get(value) != simdjson::SUCCESS) {
            problem = QStringLiteral("\"%1\" is missing").arg(QLatin1String(key));
            return false;
        }
        return whole(value, low, high, out, key);
    }

    bool real(simdjson::dom::object object, const char *key, double low, double high, double &out)
    {
        double number = 0;
        // get_double also accepts whole numbers, which matters because a stability of 5.0 is
        // written as 5. A NaN would compare false with both bounds, so isfinite is needed to keep
        // it out.
        if (object[key].get_double().get(number) != simdjson::SUCCESS || !std::isfinite(number) || number < low
            || number > high) {
            problem = QStringLiteral("\"%1\" must be a number from %2 to %3").arg(QLatin1String(key)).arg(low).arg(high);
            return false;
        }
        out = number;
        return true;
    }

    // Some fields go straight into m, so after a failure it is partly filled; fromJson then drops
    // the entry.
    bool memory(simdjson::dom::object object, Fsrs::Memory &m)
    {
        qint64 state = 0, step = 0, interval = 0, reps = 0, lapses = 0;
        if (!whole(object, "state", 0, 3, state) || !real(object, "stability", 0, 1e6, m.stability)
            || !real(object, "difficulty", 0, 10, m.difficulty) || !whole(object, "step", 0, 100, step)
            || !whole(object, "due", 0, latestTime, m.due) || !whole(object, "lastReview", 0, latestTime, m.lastReview)
            || !whole(object, "interval", 0, 1'000'000, interval) || !whole(object, "reps", 0, mostCount, reps)
            || !whole(object, "lapses", 0, mostCount, lapses))
            return false;
        m.state = Fsrs::CardState(state);
        m.step = int(step);
        m.intervalDays = int(interval);
        m.reps = int(reps);
        m.lapses = int(lapses);
        // The ranges above allow 0 because a New card may have it. In any other state it is
        // refused: state 2 with difficulty 0.5 lies within 0 to 10 but fails here.
        if (m.state != Fsrs::CardState::New && (m.stability <= 0 || m.difficulty < 1)) {
            problem = QStringLiteral("a card that was answered needs a stability above 0 and a difficulty of at least 1");
            return false;
        }
        return true;
    }

    bool log(simdjson::dom::array array, std::vector<ReviewEntry> &entries)
    {
        entries.reserve(array.size());
        for (simdjson::dom::element item : array) {
            simdjson::dom::array triple;
            qint64 at = 0, grade = 0, state = 0;
            // Exactly three elements are required, so the at() calls below cannot fail and their
            // values can be taken unchecked.
            if (item.get_array().get(triple) != simdjson::SUCCESS || triple.size() != 3) {
                problem = QStringLiteral("each answer of a \"log\" must be [time, grade, state]");
                return false;
            }
            if (!whole(triple.at(0).value_unsafe(), 0, latestTime, at, "time")
                || !whole(triple.at(1).value_unsafe(), 1, 4, grade, "grade")
                || !whole(triple.at(2).value_unsafe(), 0, 3, state, "state"))
                return false;
            entries.push_back({at, Fsrs::Grade(grade), Fsrs::CardState(state)});
        }
        return true;
    }
};

}  // namespace

// A card with neither a study time nor progress gets no entry, so the file grows with the cards
// studied and not with the collection.
Entries collect(const Item &topLevel)
{
    Entries entries;
    forEachCard(topLevel, [&entries](const QNCard &card) {
        if (card.nextStudyTime != 0 || card.progress)
            entries.push_back({card.uniqueId, card.nextStudyTime, card.progress});
    });
    return entries;
}

QByteArray toJson(const Entries &entries)
{
    QByteArray out("{\"cards\":{");
    // Fits entries without progress: a quoted UUID takes 38 bytes, the key 8, a ten-digit time 10,
    // and the brace and comma 2, in all 58. Entries with a log make the buffer grow.
    out.reserve(qsizetype(entries.size()) * 64 + 16);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        JsonWriter::appendString(out, entries[i].id.toUtf8());
        // This is the card's nextStudyTime; the \"due\" inside \"memory\" is a separate value.
        appendNumber(out, ":{\"due\":", entries[i].due);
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
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto error = parser.parse(json.constData(), size_t(json.size())).get(root); error != simdjson::SUCCESS)
        return R::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
    simdjson::dom::object cards;
    if (root["cards"].get_object().get(cards) != simdjson::SUCCESS)
        return R::failure(QStringLiteral("\"cards\" must be an object"));
    Entries entries;
    entries.reserve(cards.size());
    Reader read;
    for (auto field : cards) {
        // The key's bytes lie in the parser; fromText takes what it needs from them now.
        Entry entry{ItemId::fromText(QByteArrayView(field.key.data(), qsizetype(field.key.size())))};
        simdjson::dom::object card;
        if (field.value.get_object().get(card) != simdjson::SUCCESS)
            return R::failure(QStringLiteral("each card must be an object"));
        int64_t due = 0;
        if (card["due"].get_int64().get(due) != simdjson::SUCCESS)
            return R::failure(QStringLiteral("the \"due\" of each card must be a whole number"));
        entry.due = due;
        simdjson::dom::object memory;
        // Without a \"memory\" object the entry has only its due time, as toJson writes it for a
        // card without progress. With one, the log is required too.
        if (card["memory"].get_object().get(memory) == simdjson::SUCCESS) {
            auto progress = new CardProgress;
            // Handed over before anything is read into it; the plain pointer goes on filling it.
            entry.progress = CardProgressPtr(progress);
            simdjson::dom::array log;
            if (!read.memory(memory, progress->memory))
                return R::failure(read.problem);
            if (card["log"].get_array().get(log) != simdjson::SUCCESS)
                return R::failure(QStringLiteral("a card with \"memory\" needs a \"log\" array"));
            if (!read.log(log, progress->log))
                return R::failure(read.problem);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Gives each matching card its entry. Cards without one keep what they have, and entries whose
// card is gone are ignored.
void apply(const Item &topLevel, const Entries &entries)
{
    // Also keeps the map below sound: with at least one entry, an empty byId can only mean that it
    // has not been built yet.
    if (entries.empty())
        return;
    const auto give = [](QNCard &card, const Entry &entry) {
        card.nextStudyTime = entry.due;
        card.progress = entry.progress;
    };
    // The file lists the cards in their order when it was written: most are found in
    // turn, the rest by identifier.
    size_t next = 0;
    // Built at the first card that is out of turn, so an unchanged, fully listed tree needs no
    // map. Its pointers lead into entries, which stays unchanged throughout.
    QHash<ItemId, const Entry *> byId;
    forEachCard(topLevel, [&](QNCard &card) {
        // next moves only on a match. With entries A, C and cards A, B, C, card B falls through to
        // the map and finds nothing, then C still matches in turn. If A was deleted, next stays on
        // it and the remaining cards are found through the map.
        if (next < entries.size() && entries[next].id == card.uniqueId) {
            give(card, entries[next++]);
            return;
        }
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
