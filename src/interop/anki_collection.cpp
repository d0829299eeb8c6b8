/*
 * Loads note types, decks, notes and cards from an SQLite collection into one AnkiCollection in
 * memory. readAnkiCollection looks at which tables exist, leaves note types and decks to one of
 * two readers, then reads notes and cards itself with queries that serve both schemas. The readers
 * fill the same maps and even out the differences, so later code need not know the schema: fields
 * and templates come out in ordinal order, deck names as lists of levels. Errors travel as
 * strings, an empty one meaning success.
 */
#include "interop/anki_collection.h"

#include "interop/proto_reader.h"
#include "interop/safe_sqlite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>

namespace {

using Collection = Result<AnkiCollection>;

// Schema 11 keeps note types and decks as JSON objects keyed by their id.
QString readLegacyTypes(SafeSqlite &db, AnkiCollection &collection)
{
    // Filled by the row callback and parsed after the query. If col has no row, both stay empty,
    // fromJson gives a null document and the object test below fails the import.
    QByteArray models;
    QByteArray decks;
    if (QString error = db.select(QStringLiteral("SELECT models, decks FROM col"), [&](sqlite3_stmt *row) {
            models = SafeSqlite::blob(row, 0);
            decks = SafeSqlite::blob(row, 1);
            return true;
        });
        !error.isEmpty())
        return error;
    const QJsonDocument modelDoc = QJsonDocument::fromJson(models);
    const QJsonDocument deckDoc = QJsonDocument::fromJson(decks);
    if (!modelDoc.isObject() || !deckDoc.isObject())
        return QStringLiteral("its collection has no readable note types or decks");
    for (const QJsonValue &value : modelDoc.object()) {
        const QJsonObject model = value.toObject();
        AnkiNoteType type;
        type.name = model.value(QLatin1String("name")).toString();
        type.cloze = model.value(QLatin1String("type")).toInt() == 1;
        type.styled = !model.value(QLatin1String("css")).toString().trimmed().isEmpty();
        // The order carries meaning: a card picks its template by index, and a note's values pair
        // with field names by position. A missing ord reads as 0, and the stable sort keeps equal
        // ones in array order.
        const auto byOrdinal = [](const QJsonValue &a, const QJsonValue &b) {
            return a.toObject().value(QLatin1String("ord")).toInt() < b.toObject().value(QLatin1String("ord")).toInt();
        };
        const QJsonArray fieldArray = model.value(QLatin1String("flds")).toArray();
        const QJsonArray templateArray = model.value(QLatin1String("tmpls")).toArray();
        // The arrays are const, so they are copied into lists that can be sorted.
        QList<QJsonValue> fields(fieldArray.begin(), fieldArray.end());
        QList<QJsonValue> templates(templateArray.begin(), templateArray.end());
        std::stable_sort(fields.begin(), fields.end(), byOrdinal);
        std::stable_sort(templates.begin(), templates.end(), byOrdinal);
        for (const QJsonValue &field : fields)
            type.fields.append(field.toObject().value(QLatin1String("name")).toString());
        for (const QJsonValue &t : templates) {
            const QJsonObject o = t.toObject();
            type.templates.append({o.value(QLatin1String("name")).toString(), o.value(QLatin1String("qfmt")).toString(),
                                   o.value(QLatin1String("afmt")).toString()});
        }
        // toInteger keeps the full 64-bit id that notes refer to; toInt would give 0 for one too
        // big for an int.
        collection.noteTypes.insert(model.value(QLatin1String("id")).toInteger(), type);
    }
    for (const QJsonValue &value : deckDoc.object()) {
        const QJsonObject deck = value.toObject();
        // "Spanish::Verbs" becomes the levels Spanish and Verbs.
        collection.decks.insert(deck.value(QLatin1String("id")).toInteger(),
                                deck.value(QLatin1String("name")).toString().split(QStringLiteral("::")));
    }
    return QString();
}

// Schema 18: settings are protocol buffers. Notetype.Config field 1 is its kind (1: cloze),
// field 3 its styling; Template.Config fields 1 and 2 the front and back templates.
QString readCurrentTypes(SafeSqlite &db, AnkiCollection &collection)
{
    // Keeps the first damaged setting. Rows go on being read after it, and it is reported at the
    // end if no query failed.
    QString bad;
    const auto walk = [&bad](QByteArrayView config, const std::function<void(const ProtoReader &)> &each) {
        ProtoReader reader(config);
        while (reader.next())
            each(reader);
        if (!reader.error().isEmpty() && bad.isEmpty())
            bad = QStringLiteral("its collection holds a damaged setting (%1)").arg(reader.error());
    };
    QString error = db.select(QStringLiteral("SELECT id, name, config FROM notetypes"), [&](sqlite3_stmt *row) {
        AnkiNoteType type;
        type.name = SafeSqlite::text(row, 1);
        walk(SafeSqlite::blob(row, 2), [&type](const ProtoReader &field) {
            // Protocol buffers may leave out a field that has its default value, so both flags
            // start as false. The wire type is tested before the value is read as that type.
            if (field.field() == 1 && field.wireType() == ProtoReader::Varint)
                type.cloze = field.varint() == 1;
            if (field.field() == 3 && field.wireType() == ProtoReader::Bytes)
                type.styled = !field.text().trimmed().isEmpty();
        });
        collection.noteTypes.insert(SafeSqlite::integer(row, 0), type);
        return true;
    });
    if (error.isEmpty()) {
        // Names are appended as rows arrive, so ORDER BY ord is what puts them in position. The
        // note types must be loaded by now: a row whose ntid is not among them is passed over.
        error = db.select(QStringLiteral("SELECT ntid, name FROM fields ORDER BY ntid, ord"), [&](sqlite3_stmt *row) {
            if (auto it = collection.noteTypes.find(SafeSqlite::integer(row, 0)); it != collection.noteTypes.end())
                it->fields.append(SafeSqlite::text(row, 1));
            return true;
        });
    }
    if (error.isEmpty()) {
        error = db.select(QStringLiteral("SELECT ntid, name, config FROM templates ORDER BY ntid, ord"), [&](sqlite3_stmt *row) {
            AnkiTemplate t{SafeSqlite::text(row, 1), {}, {}};
            walk(SafeSqlite::blob(row, 2), [&t](const ProtoReader &field) {
                if (field.wireType() != ProtoReader::Bytes)
                    return;
                if (field.field() == 1)
                    t.front = field.text();
                else if (field.field() == 2)
                    t.back = field.text();
            });
            if (auto it = collection.noteTypes.find(SafeSqlite::integer(row, 0)); it != collection.noteTypes.end())
                it->templates.append(t);
            return true;
        });
    }
    if (error.isEmpty()) {
        error = db.select(QStringLiteral("SELECT id, name FROM decks"), [&](sqlite3_stmt *row) {
            // Here 0x1f parts the levels instead of "::"; the list has the same form as in schema
            // 11.
            collection.decks.insert(SafeSqlite::integer(row, 0), SafeSqlite::text(row, 1).split(QChar(0x1f)));
            return true;
        });
    }
    return error.isEmpty() ? bad : error;
}

}  // namespace

Result<AnkiCollection> readAnkiCollection(const QString &path, const ReadLimits &limits, const std::atomic_bool &cancel)
{
    // Names from both schemas, since which one the file has is known after opening it.
    const QSet<QString> tables{QStringLiteral("col"),       QStringLiteral("notes"),  QStringLiteral("cards"),
                               QStringLiteral("notetypes"), QStringLiteral("fields"), QStringLiteral("templates"),
                               QStringLiteral("decks")};
    auto opened = SafeSqlite::open(path, tables);
    if (!opened.ok())
        return Collection::failure(opened.error());
    SafeSqlite &db = *opened.value();
    const auto present = db.tableNames();
    if (!present.ok())
        return Collection::failure(present.error());
    // A notetypes table marks schema 18. Without it the JSON in col is used, so col is required in
    // that case alone.
    const bool current = present.value().contains(QStringLiteral("notetypes"));
    const QStringList needed = current ? QStringList{QStringLiteral("notes"), QStringLiteral("cards"), QStringLiteral("notetypes"),
                                                     QStringLiteral("fields"), QStringLiteral("templates"), QStringLiteral("decks")}
                                       : QStringList{QStringLiteral("col"), QStringLiteral("notes"), QStringLiteral("cards")};
    // Checked before the queries, so that a missing table is named in the message.
    for (const QString &table : needed) {
        if (!present.value().contains(table))
            return Collection::failure(QStringLiteral("its collection has no table %1").arg(table));
    }
    AnkiCollection collection;
    if (QString error = current ? readCurrentTypes(db, collection) : readLegacyTypes(db, collection); !error.isEmpty())
        return Collection::failure(error);

    QString problem;
    QString error = db.select(QStringLiteral("SELECT id, mid, flds, tags FROM notes"), [&](sqlite3_stmt *row) {
        if (cancel.load())
            return false;
        // The size of the raw column is tested before text() makes strings of it. A whole note may
        // take 64 times the limit of one field.
        if (SafeSqlite::size(row, 2) > limits.fieldBytes * 64) {
            problem = QStringLiteral("a note is larger than %1 bytes").arg(limits.fieldBytes * 64);
            return false;
        }
        // flds holds the values in one string with 0x1f between them, in the order of the type's
        // field names.
        AnkiNote note{SafeSqlite::integer(row, 1), SafeSqlite::text(row, 2).split(QChar(0x1f)), SafeSqlite::text(row, 3).trimmed()};
        for (const QString &field : note.fields) {
            if (field.size() > limits.fieldBytes) {
                // Shifting right by 20 turns bytes into whole MB, rounded down: 6000000 shows as
                // 5.
                problem = QStringLiteral("note %1 has a field of %2 MB; a card holds at most %3 MB")
                              .arg(SafeSqlite::integer(row, 0))
                              .arg(field.size() >> 20)
                              .arg(limits.fieldBytes >> 20);
                return false;
            }
        }
        collection.notes.insert(SafeSqlite::integer(row, 0), note);
        return true;
    });
    if (error.isEmpty()) {
        // Sorted by id, which also settles the order of the decks, as readPackage makes each on
        // meeting its first card.
        error = db.select(QStringLiteral("SELECT nid, ord, did, queue FROM cards ORDER BY id"), [&](sqlite3_stmt *row) {
            if (cancel.load())
                return false;
            // A queue of -1 marks a suspended card.
            collection.cards.append({SafeSqlite::integer(row, 0), int(SafeSqlite::integer(row, 1)), SafeSqlite::integer(row, 2),
                                     SafeSqlite::integer(row, 3) == -1});
            return true;
        });
    }
    // Cancelling is looked at first, then the size limits, then the database error, so the
    // specific reason is reported whatever select returned for a query stopped early.
    if (cancel.load())
        return Collection::failure(QStringLiteral("cancelled"));
    if (!problem.isEmpty())
        return Collection::failure(problem);
    if (!error.isEmpty())
        return Collection::failure(error);
    return collection;
}
