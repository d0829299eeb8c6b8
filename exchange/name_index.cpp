#include "name_index.h"

#include "database.h"
#include "exchange_limits.h"
#include "jwt.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace {

constexpr qsizetype gramBytes = 3;

quint32 gram(const char *at)
{
    const auto byte = [at](int i) { return quint32(static_cast<unsigned char>(at[i])); };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
}

// The distinct runs of three bytes in the text, as a JSON array for json_each() (text:
// JSON takes no blob).
QString gramsOf(std::string_view text)
{
    std::vector<quint32> grams;
    for (size_t i = 0; i + gramBytes <= text.size(); ++i)
        grams.push_back(gram(text.data() + i));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    QByteArray json = "[";
    for (quint32 g : grams) {
        if (json.size() > 1)
            json += ',';
        json += QByteArray::number(g);
    }
    return QString::fromLatin1(json + ']');
}

// The runs that do not begin at the name's first byte. Only a match past the start is
// looked up through them: matches at the start are a range of the names in order.
QString innerGramsOf(const QByteArray &key)
{
    return key.isEmpty() ? QStringLiteral("[]") : gramsOf(std::string_view(key.constData() + 1, size_t(key.size() - 1)));
}

QByteArray folded(const QString &text) { return text.toCaseFolded().toUtf8(); }

// How search results name who published a deck: the same for every deck of one
// account, and telling nothing about the account itself.
QString publisherOf(const QString &owner)
{
    return QString::fromLatin1(base64url(sha256("publisher " + owner.toUtf8())).left(16));
}

QSqlQuery prepared(const QSqlDatabase &db, const char *sql)
{
    QSqlQuery query = prepare(db, QLatin1String(sql));
    query.setForwardOnly(true);
    return query;
}

}  // namespace

const char *const NameIndex::schema[4] = {
    // `entry` orders the names as search shows them: a deck published again is entered
    // anew, as the newest. `name_key` is the case-folded name in UTF-8.
    "CREATE TABLE deck_names (entry INTEGER PRIMARY KEY, server_id INTEGER NOT NULL UNIQUE REFERENCES decks(server_id),"
    " name_key BLOB NOT NULL, alias BLOB NOT NULL)",
    "CREATE INDEX deck_names_by_key ON deck_names(name_key)",
    "CREATE TABLE name_trigram (trigram INTEGER NOT NULL, entry INTEGER NOT NULL, PRIMARY KEY (trigram, entry)) WITHOUT ROWID",
    "CREATE TABLE trigram_count (trigram INTEGER PRIMARY KEY, entries INTEGER NOT NULL)",
};

// The entries whose names begin with the query, each doubled and plus one when the name
// is the query; then the newest entries whose names hold it past their start, found
// through the query's rarest run among the runs past the start of names. Each as a list
// in one row, sorted here: a row read per match costs more than the search.
#define NAME_MATCHES(inner)                                                                                            \
    "SELECT CAST((SELECT group_concat(entry * 2 + (length(name_key) = ?)) FROM deck_names"                             \
    " INDEXED BY deck_names_by_key WHERE name_key >= ? AND name_key < ?) AS BLOB),"                                   \
    " CAST((SELECT group_concat(entry) FROM (" inner ")) AS BLOB)"

NameIndex::NameIndex(QSqlDatabase db)
    : db_(std::move(db)),
      matches_(prepared(db_, NAME_MATCHES("SELECT t.entry FROM name_trigram t JOIN deck_names n ON n.entry = t.entry"
                                          " WHERE t.trigram = (SELECT j.value FROM json_each(?) j LEFT JOIN trigram_count c"
                                          " ON c.trigram = j.value ORDER BY COALESCE(c.entries, 0) LIMIT 1)"
                                          " AND instr(n.name_key, ?) > 1 ORDER BY t.entry DESC LIMIT ?"))),
      // Shorter than a run: names are read newest first until enough hold it.
      matchesShort_(prepared(db_, NAME_MATCHES("SELECT entry FROM deck_names WHERE instr(name_key, ?) > 1"
                                               " ORDER BY entry DESC LIMIT ?"))),
      // One row again, a line per alias: JSON as written here holds no line break.
      aliases_(prepared(db_, "SELECT CAST(group_concat(d.entry || ' ' || d.alias, char(10)) AS BLOB)"
                             " FROM json_each(?) j JOIN deck_names d ON d.entry = j.value")),
      // The answers of popular searches, rather than a hundred rows read for each.
      aliasCache_(16 * 1024 * 1024, limits::searchAnswerBytes)
{
}

#undef NAME_MATCHES

std::optional<QByteArray> NameIndex::enter(qint64 serverId, const QByteArray &deckId, const QString &name,
                                           const QString &owner)
{
    const QByteArray alias = QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(deckId)},
                                                       {QStringLiteral("serverId"), serverId},
                                                       {QStringLiteral("name"), name},
                                                       {QStringLiteral("publisher"), publisherOf(owner)}})
                                 .toJson(QJsonDocument::Compact);
    // A query holding a NUL finds nothing; a name holding one is found by a blank there.
    QByteArray key = folded(name);
    key.replace('\0', ' ');

    QSqlQuery insert = prepare(db_, QStringLiteral("INSERT INTO deck_names (server_id, name_key, alias) VALUES (?, ?, ?)"));
    insert.addBindValue(serverId);
    insert.addBindValue(key);
    insert.addBindValue(alias);
    if (!run(insert))
        return std::nullopt;
    const qint64 entry = insert.lastInsertId().toLongLong();
    const QString grams = innerGramsOf(key);
    QSqlQuery runs = prepare(db_, QStringLiteral("INSERT INTO name_trigram (trigram, entry) SELECT value, ? FROM json_each(?)"));
    runs.addBindValue(entry);
    runs.addBindValue(grams);
    QSqlQuery counts = prepare(db_, QStringLiteral("INSERT INTO trigram_count (trigram, entries) SELECT value, 1 FROM json_each(?)"
                                                   " WHERE true ON CONFLICT (trigram) DO UPDATE SET entries = entries + 1"));
    counts.addBindValue(grams);
    if (!run(runs) || !run(counts))
        return std::nullopt;
    return alias;
}

bool NameIndex::remove(qint64 serverId)
{
    QSqlQuery find = prepare(db_, QStringLiteral("SELECT entry, name_key FROM deck_names WHERE server_id = ?"));
    find.addBindValue(serverId);
    if (!run(find))
        return false;
    if (!find.next())
        return true;
    const qint64 entry = find.value(0).toLongLong();
    const QString grams = innerGramsOf(find.value(1).toByteArray());
    find.finish();
    QSqlQuery runs = prepare(db_, QStringLiteral("DELETE FROM name_trigram WHERE trigram IN (SELECT value FROM json_each(?))"
                                                 " AND entry = ?"));
    runs.addBindValue(grams);
    runs.addBindValue(entry);
    QSqlQuery counts = prepare(db_, QStringLiteral("UPDATE trigram_count SET entries = entries - 1"
                                                   " WHERE trigram IN (SELECT value FROM json_each(?))"));
    counts.addBindValue(grams);
    QSqlQuery unused = prepare(db_, QStringLiteral("DELETE FROM trigram_count WHERE entries = 0"
                                                   " AND trigram IN (SELECT value FROM json_each(?))"));
    unused.addBindValue(grams);
    aliasCache_.forget(entry);
    QSqlQuery name = prepare(db_, QStringLiteral("DELETE FROM deck_names WHERE entry = ?"));
    name.addBindValue(entry);
    return run(runs) && run(counts) && run(unused) && run(name);
}

namespace {

// The numbers of a comma-separated list.
std::vector<qint64> numbers(const QByteArray &list)
{
    std::vector<qint64> out;
    qint64 value = 0;
    bool any = false;
    for (char c : list) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (any) {
            out.push_back(value);
            value = 0;
            any = false;
        }
    }
    if (any)
        out.push_back(value);
    return out;
}

// The first `limit` of the entries, newest first.
void newest(std::vector<qint64> &entries, size_t limit)
{
    const auto end = entries.begin() + qsizetype(std::min(limit, entries.size()));
    std::partial_sort(entries.begin(), end, entries.end(), std::greater<>());
    entries.erase(end, entries.end());
}

}  // namespace

bool NameIndex::fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const
{
    QByteArray json = "[";
    for (qint64 entry : entries) {
        if (json.size() > 1)
            json += ',';
        json += QByteArray::number(entry);
    }
    aliases_.bindValue(0, QString::fromLatin1(json + ']'));
    if (!run(aliases_))
        return false;
    const QByteArray lines = aliases_.next() ? aliases_.value(0).toByteArray() : QByteArray();
    aliases_.finish();
    for (qsizetype start = 0, end; start < lines.size(); start = end + 1) {
        end = lines.indexOf('\n', start);
        if (end < 0)
            end = lines.size();
        const QByteArrayView line = QByteArrayView(lines).sliced(start, end - start);
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        bool ok = false;
        const qint64 entry = line.first(space).toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray alias = line.sliced(space + 1).toByteArray();
        aliasCache_.insert(entry, alias);
        into.insert(entry, alias);
    }
    return true;
}

QByteArray NameIndex::search(const QString &query) const
{
    const QByteArray needle = folded(query);
    if (needle.isEmpty() || needle.contains('\0'))
        return QByteArrayLiteral("[]");
    const auto limit = size_t(limits::searchResults);

    const bool isShort = needle.size() < gramBytes;
    QSqlQuery &matches = isShort ? matchesShort_ : matches_;
    int at = 0;
    matches.bindValue(at++, int(needle.size()));
    matches.bindValue(at++, needle);
    // UTF-8 has no byte 0xff: names beginning with the query lie between the two.
    matches.bindValue(at++, QByteArray(needle + '\xff'));
    if (!isShort)
        matches.bindValue(at++, gramsOf(std::string_view(needle.constData(), size_t(needle.size()))));
    matches.bindValue(at++, needle);
    matches.bindValue(at++, int(limit));
    if (!run(matches) || !matches.next())
        return QByteArrayLiteral("[]");
    const std::vector<qint64> atStart = numbers(matches.value(0).toByteArray());
    std::vector<qint64> inner = numbers(matches.value(1).toByteArray());
    // A statement left reading would hold its snapshot of the database.
    matches.finish();

    std::vector<qint64> exact, prefix;
    for (qint64 match : atStart)
        (match & 1 ? exact : prefix).push_back(match >> 1);
    newest(exact, limit);
    // With a full list of exact matches, only newer ones of the others can show, when
    // an exact one is too large for the answer.
    const qint64 after = exact.size() == limit ? exact.back() : 0;
    const auto older = [after](qint64 entry) { return entry <= after; };
    std::erase_if(prefix, older);
    newest(prefix, limit);
    std::erase_if(inner, older);
    newest(inner, limit);

    std::vector<qint64> order = std::move(exact);
    order.insert(order.end(), prefix.begin(), prefix.end());
    order.insert(order.end(), inner.begin(), inner.end());
    QByteArray out = QByteArrayLiteral("[");
    size_t count = 0;
    QHash<qint64, QByteArray> fetched;
    for (size_t i = 0; i < order.size() && count < limit; ++i) {
        auto alias = aliasCache_.find(order[i]);
        if (!alias && !fetched.contains(order[i])) {
            // Those the answer may still want, read together.
            std::vector<qint64> missing;
            for (size_t j = i; j < order.size() && missing.size() < limit - count; ++j) {
                if (!aliasCache_.find(order[j]))
                    missing.push_back(order[j]);
            }
            if (!fetchAliases(missing, fetched))
                return QByteArrayLiteral("[]");
        }
        if (!alias)
            alias = fetched.value(order[i]);
        if (alias->isEmpty())
            continue;
        // One long name does not crowd out the rest.
        if (out.size() + 2 + alias->size() > limits::searchAnswerBytes)
            continue;
        if (count++ > 0)
            out += ',';
        out += *alias;
    }
    out += ']';
    return out;
}
