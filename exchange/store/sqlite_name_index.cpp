#include "exchange/store/sqlite_name_index.h"

#include "exchange/exchange_limits.h"
#include "exchange/store/database.h"
#include "exchange/store/name_runs.h"

#include <algorithm>
#include <map>

using namespace name_runs;

namespace {

const char *const sqliteSchema[] = {
    // `entry` orders the names as search shows them: a deck published again is entered
    // anew, as the newest. `name_key` is the case-folded name in UTF-8.
    "CREATE TABLE deck_names (entry INTEGER PRIMARY KEY, server_id INTEGER NOT NULL UNIQUE REFERENCES decks(server_id),"
    " name_key BLOB NOT NULL, alias BLOB NOT NULL)",
    "CREATE INDEX deck_names_by_key ON deck_names(name_key)",
    "CREATE TABLE name_trigram (trigram INTEGER NOT NULL, entry INTEGER NOT NULL, PRIMARY KEY (trigram, entry)) WITHOUT ROWID",
    "CREATE TABLE trigram_count (trigram INTEGER PRIMARY KEY, entries INTEGER NOT NULL)",
};

QString gramsOf(const QByteArray &text) { return arrayOf(runsOf(text), '[', ']'); }

// The runs that do not begin at the name's first byte. Only a match past the start is
// looked up through them: matches at the start are a range of the names in order. The
// name is followed by two zero bytes, which no name holds: each of its bytes past the
// first begins a run, so a query shorter than a run is looked up by the runs it begins.
QString innerGramsOf(const QByteArray &key)
{
    if (key.isEmpty())
        return QStringLiteral("[]");
    return gramsOf(key.sliced(1) + QByteArray(2, '\0'));
}

QSqlQuery prepared(const QSqlDatabase &db, const char *sql)
{
    QSqlQuery query = prepare(db, QLatin1String(sql));
    query.setForwardOnly(true);
    return query;
}

}  // namespace

std::span<const char *const> SqliteNameIndex::schema() { return sqliteSchema; }

// The entries whose names begin with the query, each doubled and plus one when the name
// is the query; then the newest entries whose names hold it past their start, found
// through the query's rarest run among the runs past the start of names. Each as a list
// in one row, sorted here: a row read per match costs more than the search.
#define NAME_MATCHES(inner)                                                                                            \
    "SELECT CAST((SELECT group_concat(entry * 2 + (length(name_key) = ?)) FROM deck_names"                             \
    " INDEXED BY deck_names_by_key WHERE name_key >= ? AND name_key < ?) AS BLOB),"                                   \
    " CAST((SELECT group_concat(entry) FROM (" inner ")) AS BLOB)"

SqliteNameIndex::SqliteNameIndex(QSqlDatabase db, qint64 fewNames)
    : NameIndex(std::move(db), fewNames),
      matches_(prepared(db_, NAME_MATCHES("SELECT t.entry FROM name_trigram t JOIN deck_names n ON n.entry = t.entry"
                                          " WHERE t.trigram = (SELECT j.value FROM json_each(?) j LEFT JOIN trigram_count c"
                                          " ON c.trigram = j.value ORDER BY COALESCE(c.entries, 0) LIMIT 1)"
                                          " AND instr(n.name_key, ?) > 1 ORDER BY t.entry DESC LIMIT ?"))),
      // Shorter than a run: the newest names first; a common query finds enough there.
      matchesShort_(prepared(db_, NAME_MATCHES("SELECT entry FROM (SELECT entry, name_key FROM deck_names"
                                               " ORDER BY entry DESC LIMIT ?) WHERE instr(name_key, ?) > 1 ORDER BY entry DESC LIMIT ?"))),
      // Then all the names holding a run it begins.
      shortByRuns_(prepared(db_, "SELECT CAST(group_concat(entry) AS BLOB) FROM (SELECT DISTINCT t.entry"
                                 " FROM name_trigram t JOIN deck_names n ON n.entry = t.entry WHERE t.trigram BETWEEN ? AND ?"
                                 " AND instr(n.name_key, ?) > 1 ORDER BY t.entry DESC LIMIT ?)")),
      // One row, a line per alias: JSON as written here holds no line break.
      aliases_(prepared(db_, "SELECT CAST(group_concat(d.entry || ' ' || d.alias, char(10)) AS BLOB)"
                             " FROM json_each(?) j JOIN deck_names d ON d.entry = j.value"))
{
}

#undef NAME_MATCHES

bool SqliteNameIndex::enterRuns(qint64 entry, const QByteArray &key)
{
    const QString grams = innerGramsOf(key);
    QSqlQuery runs = prepare(db_, QStringLiteral("INSERT INTO name_trigram (trigram, entry) SELECT value, ? FROM json_each(?)"));
    runs.addBindValue(entry);
    runs.addBindValue(grams);
    QSqlQuery counts = prepare(db_, QStringLiteral("INSERT INTO trigram_count (trigram, entries) SELECT value, 1 FROM json_each(?)"
                                                   " WHERE true ON CONFLICT (trigram) DO UPDATE SET entries = entries + 1"));
    counts.addBindValue(grams);
    return run(runs) && run(counts);
}

bool SqliteNameIndex::removeRuns(qint64 entry, const QByteArray &key)
{
    const QString grams = innerGramsOf(key);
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
    return run(runs) && run(counts) && run(unused);
}

bool SqliteNameIndex::enterEndRuns()
{
    // Entered anew: names entered at this version's step 2 have them already. Only runs
    // past the end hold a zero byte.
    QSqlQuery clear(db_);
    if (!clear.exec(QStringLiteral("DELETE FROM name_trigram WHERE trigram % 256 = 0"))
        || !clear.exec(QStringLiteral("DELETE FROM trigram_count WHERE trigram % 256 = 0")))
        return false;
    QSqlQuery names = prepare(db_, QStringLiteral("SELECT entry, name_key FROM deck_names"));
    names.setForwardOnly(true);
    QSqlQuery runs = prepare(db_, QStringLiteral("INSERT INTO name_trigram (trigram, entry)"
                                                 " SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)"));
    QSqlQuery counts = prepare(db_, QStringLiteral("INSERT INTO trigram_count (trigram, entries)"
                                                   " SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)"
                                                   " WHERE true ON CONFLICT (trigram) DO UPDATE SET entries = entries + excluded.entries"));
    // Many names to a statement: a statement for each of a million names took minutes.
    QByteArray entered = "[";
    std::map<quint32, qint64> counted;
    const auto flush = [&] {
        QByteArray countedJson = "[";
        for (const auto &[run, names] : counted)
            countedJson += '[' + QByteArray::number(run) + ',' + QByteArray::number(names) + "],";
        entered.back() = ']';
        countedJson.back() = ']';
        runs.bindValue(0, QString::fromLatin1(entered));
        counts.bindValue(0, QString::fromLatin1(countedJson));
        const bool done = entered.size() == 1 || (::run(runs) && ::run(counts));
        entered = "[";
        counted.clear();
        return done;
    };
    if (!run(names))
        return false;
    qsizetype pending = 0;
    while (names.next()) {
        const qint64 entry = names.value(0).toLongLong();
        const QByteArray padded = names.value(1).toByteArray() + QByteArray(2, '\0');
        for (qsizetype at = std::max<qsizetype>(1, padded.size() - 4); at + gramBytes <= padded.size(); ++at) {
            const quint32 run = gram(padded.constData() + at);
            entered += '[' + QByteArray::number(run) + ',' + QByteArray::number(entry) + "],";
            ++counted[run];
        }
        if (++pending == 10'000) {
            if (!flush())
                return false;
            pending = 0;
        }
    }
    return flush();
}

bool SqliteNameIndex::fetchAliases(const std::vector<qint64> &entries, QHash<qint64, QByteArray> &into) const
{
    aliases_.bindValue(0, arrayOf(entries, '[', ']'));
    if (!run(aliases_))
        return false;
    const QByteArray lines = aliases_.next() ? aliases_.value(0).toByteArray() : QByteArray();
    // A row that could not be read is no list of aliases.
    if (aliases_.lastError().isValid())
        return false;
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
        remember(entry, alias);
        into.insert(entry, alias);
    }
    return true;
}

std::optional<NameIndex::Matches> SqliteNameIndex::matches(const QByteArray &needle) const
{
    const bool isShort = needle.size() < gramBytes;
    QSqlQuery &query = isShort ? matchesShort_ : matches_;
    int at = 0;
    query.bindValue(at++, int(needle.size()));
    query.bindValue(at++, needle);
    // UTF-8 has no byte 0xff: names beginning with the query lie between the two.
    query.bindValue(at++, QByteArray(needle + '\xff'));
    if (isShort)
        query.bindValue(at++, fewNames_);
    else
        query.bindValue(at++, gramsOf(needle));
    query.bindValue(at++, needle);
    query.bindValue(at++, limits::searchResults);
    if (!run(query) || !query.next())
        return std::nullopt;
    const std::vector<qint64> atStart = numbers(query.value(0).toByteArray());
    Matches found;
    found.inner = numbers(query.value(1).toByteArray());
    // A statement left reading would hold its snapshot of the database.
    query.finish();
    for (qint64 match : atStart)
        (match & 1 ? found.exact : found.prefix).push_back(match >> 1);
    if (isShort && found.inner.size() < size_t(limits::searchResults)) {
        const auto [first, last] = runsBegunBy(needle);
        int at = 0;
        shortByRuns_.bindValue(at++, first);
        shortByRuns_.bindValue(at++, last);
        shortByRuns_.bindValue(at++, needle);
        shortByRuns_.bindValue(at++, limits::searchResults);
        if (!run(shortByRuns_) || !shortByRuns_.next())
            return std::nullopt;
        found.inner = numbers(shortByRuns_.value(0).toByteArray());
        shortByRuns_.finish();
    }
    return found;
}
