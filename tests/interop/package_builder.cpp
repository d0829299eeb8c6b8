/*
 * Builds flashcard packages in memory from plain structs and writes them out as zip archives. The
 * main path runs through packageEntries, which numbers the media, has sqliteFile produce one or
 * two databases, and wraps parts with zstd, protoVarint and protoBytes where the form asks for it;
 * writeZip then turns the entries into a file. The functions share no state, so a test can also
 * call one alone to assemble a damaged package. SQL errors, and a zip that cannot be opened or
 * closed, surface as std::runtime_error.
 */
#include "interop/package_builder.h"

#include <QJsonArray>
#include <QVariant>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <zip.h>
#include <zstd.h>

#include <stdexcept>

namespace PackageBuilder {

// Encodes one protobuf field of wire type 0: the key, then the value, each in groups of seven
// bits, lowest first, with the high bit set on every byte but the last. For example, field 1 with
// value 300 gives 08 AC 02.
QByteArray protoVarint(int field, quint64 value)
{
    QByteArray out;
    // The key is the field number shifted left by three, so fields 1 to 15 take one byte and field
    // 16 (key 128) already needs two, 80 01.
    for (quint64 v = quint64(field) << 3;; v >>= 7) {
        if (v < 0x80) {
            out.append(char(v));
            break;
        }
        out.append(char((v & 0x7f) | 0x80));
    }
    // The test comes before the shift, so a value of 0 still writes one byte; field 2 with value 0
    // is 10 00.
    for (;; value >>= 7) {
        if (value < 0x80) {
            out.append(char(value));
            return out;
        }
        out.append(char((value & 0x7f) | 0x80));
    }
}

// Encodes a field of wire type 2: key, byte count, then the bytes themselves. Nested messages are
// made by passing the result of other calls as the bytes. Field 99 has key 794, written 9A 06, so
// "future" under it starts 9A 06 06.
QByteArray protoBytes(int field, const QByteArray &bytes)
{
    QByteArray out;
    quint64 key = (quint64(field) << 3) | 2;
    for (; key >= 0x80; key >>= 7)
        out.append(char((key & 0x7f) | 0x80));
    out.append(char(key));
    // The length counts bytes and not characters, so text must be turned into UTF-8 by the caller.
    // Empty input still writes a length of 0.
    quint64 length = quint64(bytes.size());
    for (; length >= 0x80; length >>= 7)
        out.append(char((length & 0x7f) | 0x80));
    out.append(char(length));
    return out + bytes;
}

QByteArray zstd(const QByteArray &data)
{
    // ZSTD_compressBound gives the worst-case size, so one call has room for the whole frame; the
    // array is then cut to what was written.
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    const size_t size = ZSTD_compress(out.data(), size_t(out.size()), data.constData(), size_t(data.size()), 3);
    out.resize(qsizetype(size));
    return out;
}

namespace {

// Runs one or more statements separated by semicolons and stops at the first that fails, throwing
// SQLite's message.
void exec(sqlite3 *db, const QString &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied before being freed and the copy is what
        // the exception carries.
        const std::string what = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(what);
    }
}

// Runs a single statement with one value per question mark, in list order. The type held by each
// QVariant picks the binding: text, blob, or otherwise a 64-bit integer.
void bindExec(sqlite3 *db, const char *sql, const QList<QVariant> &values)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        if (v.typeId() == QMetaType::QString) {
            const QByteArray utf8 = v.toString().toUtf8();
            // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the bytes, which it
            // must, as the local array is gone before sqlite3_step runs.
            sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (v.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else {
            // Takes int and qint64 alike. A variant that has no conversion to a number would be
            // stored as 0.
            sqlite3_bind_int64(statement, i + 1, v.toLongLong());
        }
    }
    const int step = sqlite3_step(statement);
    // Finalized before the result is checked, so the statement is released on the throwing path
    // too. An INSERT returns no rows, hence SQLITE_DONE is its only success.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

// Builds the database in a temporary folder and returns its bytes; the folder goes when the
// function returns. Notes and cards are stored alike in both schemas, while note types and decks
// go into tables of their own (18) or into JSON columns of the col row (11).
QByteArray sqliteFile(const Collection &c, bool schema18)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.db"));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    exec(db, QStringLiteral("CREATE TABLE notes (id integer primary key, guid text, mid integer, mod integer, usn integer,"
                            " tags text, flds text, sfld integer, csum integer, flags integer, data text);"
                            "CREATE TABLE cards (id integer primary key, nid integer, did integer, ord integer, mod integer,"
                            " usn integer, type integer, queue integer, due integer, ivl integer, factor integer, reps integer,"
                            " lapses integer, left integer, odue integer, odid integer, flags integer, data text);"));
    if (schema18) {
        // The models and decks columns of col stay empty here, since the tables beside it hold
        // that data.
        exec(db, QStringLiteral("CREATE TABLE col (id integer primary key, crt integer, mod integer, scm integer, ver integer,"
                                " dty integer, usn integer, ls integer, conf text, models text, decks text, dconf text, tags text);"
                                "CREATE TABLE notetypes (id integer primary key, name text, mtime_secs integer, usn integer, config blob);"
                                "CREATE TABLE fields (ntid integer, ord integer, name text, config blob, primary key (ntid, ord));"
                                "CREATE TABLE templates (ntid integer, ord integer, name text, mtime_secs integer, usn integer,"
                                " config blob, primary key (ntid, ord));"
                                "CREATE TABLE decks (id integer primary key, name text, mtime_secs integer, usn integer, common blob, kind blob);"
                                "INSERT INTO col VALUES (1, 0, 0, 0, 18, 0, 0, 0, '', '', '', '', '');"));
        for (const NoteType &t : c.noteTypes) {
            // Unknown fields around the known ones: the reader skips them.
            const QByteArray config = protoVarint(1, t.cloze ? 1 : 0) + protoVarint(2, 0) + protoBytes(3, t.css.toUtf8())
                + protoBytes(99, "future");
            bindExec(db, "INSERT INTO notetypes VALUES (?, ?, 0, 0, ?)", {t.id, t.name, config});
            // The list position becomes ord, which keeps the key (ntid, ord) unique within a note
            // type.
            for (int i = 0; i < t.fields.size(); ++i)
                bindExec(db, "INSERT INTO fields VALUES (?, ?, ?, ?)", {t.id, i, t.fields[i], QByteArray()});
            for (int i = 0; i < t.templates.size(); ++i) {
                // Field 1 holds the question side and field 2 the answer side; 5 and 42 are extras
                // around them.
                const QByteArray config = protoBytes(1, t.templates[i].first.toUtf8()) + protoBytes(2, t.templates[i].second.toUtf8())
                    + protoVarint(5, 0) + protoBytes(42, "x");
                bindExec(db, "INSERT INTO templates VALUES (?, ?, ?, 0, 0, ?)", {t.id, i, QStringLiteral("Card %1").arg(i + 1), config});
            }
        }
        // Schema 18 parts deck levels with the character 0x1f, so "Lang::French" is stored with
        // that one character in place of the colons. The replacement works on a copy, as the
        // collection is const.
        for (auto it = c.decks.begin(); it != c.decks.end(); ++it)
            bindExec(db, "INSERT INTO decks VALUES (?, ?, 0, 0, ?, ?)",
                     {it.key(), QString(it.value()).replace(QStringLiteral("::"), QChar(0x1f)), QByteArray(), QByteArray()});
    } else {
        // Schema 11 keeps all note types in one JSON object keyed by id. A repeated id would
        // replace the earlier type here, whereas in schema 18 it breaks the primary key and
        // throws.
        QJsonObject models;
        for (const NoteType &t : c.noteTypes) {
            QJsonArray fields;
            for (int i = 0; i < t.fields.size(); ++i)
                fields.append(QJsonObject{{QStringLiteral("name"), t.fields[i]}, {QStringLiteral("ord"), i}});
            QJsonArray templates;
            for (int i = 0; i < t.templates.size(); ++i)
                templates.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Card %1").arg(i + 1)},
                                             {QStringLiteral("ord"), i},
                                             {QStringLiteral("qfmt"), t.templates[i].first},
                                             {QStringLiteral("afmt"), t.templates[i].second}});
            models.insert(QString::number(t.id), QJsonObject{{QStringLiteral("id"), t.id}, {QStringLiteral("name"), t.name},
                                                              {QStringLiteral("type"), t.cloze ? 1 : 0}, {QStringLiteral("css"), t.css},
                                                              {QStringLiteral("flds"), fields}, {QStringLiteral("tmpls"), templates}});
        }
        QJsonObject decks;
        for (auto it = c.decks.begin(); it != c.decks.end(); ++it)
            decks.insert(QString::number(it.key()), QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("name"), it.value()}});
        exec(db, QStringLiteral("CREATE TABLE col (id integer primary key, crt integer, mod integer, scm integer, ver integer,"
                                " dty integer, usn integer, ls integer, conf text, models text, decks text, dconf text, tags text);"));
        // The JSON goes through QString so that bindExec stores it as text and not as a blob.
        bindExec(db, "INSERT INTO col VALUES (1, 0, 0, 0, 11, 0, 0, 0, '{}', ?, ?, '{}', '{}')",
                 {QString::fromUtf8(QJsonDocument(models).toJson()), QString::fromUtf8(QJsonDocument(decks).toJson())});
    }
    // A note's fields share one column, joined by 0x1f in the order of the note type's fields.
    for (const Note &n : c.notes)
        bindExec(db, "INSERT INTO notes VALUES (?, 'g', ?, 0, 0, ?, ?, '', 0, 0, '')", {n.id, n.type, n.tags, n.fields.join(QChar(0x1f))});
    for (const Card &card : c.cards)
        bindExec(db, "INSERT INTO cards VALUES (?, ?, ?, ?, 0, 0, 0, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')",
                 {card.id, card.note, card.deck, card.ordinal, card.queue});
    // Runs after all rows are in place, so it can rename or replace tables without upsetting the
    // inserts above.
    if (!c.extraSql.isEmpty())
        exec(db, c.extraSql);
    // Closed before reading back, so that no handle is open on the file when its folder is
    // removed.
    sqlite3_close(db);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int code = 0;
    // ZIP_TRUNCATE drops what an existing file held, so tests can reuse a path.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open");
    for (const ZipEntry &entry : entries) {
        // libzip reads the data when the archive is closed; the list outlives that.
        zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The archive is written only here, so a failed write shows up as a failed close.
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close");
}

// Media files are stored under the numbers 0, 1, 2 and so on, in the map's order by name, and a
// separate media entry ties the numbers to names: p.png and s.mp3 become "0" and "1".
QList<ZipEntry> packageEntries(const Collection &collection, Form form, const QMap<QString, QByteArray> &media)
{
    QList<ZipEntry> entries;
    QJsonObject legacyMap;
    QByteArray mediaList;
    int n = 0;
    for (auto it = media.begin(); it != media.end(); ++it, ++n) {
        if (form == Form::Anki21b) {
            // Each file is a nested message with name, uncompressed size and a dummy hash. No
            // number is written, so the position in the list must match the entry name n.
            mediaList += protoBytes(1, protoBytes(1, it.key().toUtf8()) + protoVarint(2, quint64(it.value().size())) + protoBytes(3, "sha1"));
            entries.append({QString::number(n), zstd(it.value())});
        } else {
            legacyMap.insert(QString::number(n), it.key());
            entries.append({QString::number(n), it.value()});
        }
    }
    switch (form) {
    case Form::Anki2:
        entries.append({QStringLiteral("collection.anki2"), sqliteFile(collection, false)});
        entries.append({QStringLiteral("media"), QJsonDocument(legacyMap).toJson()});
        break;
    case Form::Anki21: {
        // The older file beside it is what older readers took; this one is meant.
        Collection stale;
        stale.notes = {{1, 1, {QStringLiteral("Please update to the latest version"), QString()}, {}}};
        stale.cards = {{1, 1, 0, 1, 0}};
        entries.append({QStringLiteral("collection.anki2"), sqliteFile(stale, false)});
        entries.append({QStringLiteral("collection.anki21"), sqliteFile(collection, false)});
        entries.append({QStringLiteral("media"), QJsonDocument(legacyMap).toJson()});
        break;
    }
    case Form::Anki21b: {
        Collection stale;
        stale.notes = {{1, 1, {QStringLiteral("Please update to the latest version"), QString()}, {}}};
        stale.cards = {{1, 1, 0, 1, 0}};
        entries.append({QStringLiteral("collection.anki2"), sqliteFile(stale, false)});
        // Already compressed by zstd, so it is stored in the zip as it is.
        entries.append({QStringLiteral("collection.anki21b"), zstd(sqliteFile(collection, true)), true});
        entries.append({QStringLiteral("media"), zstd(mediaList)});
        entries.append({QStringLiteral("meta"), protoVarint(1, 3) + protoBytes(7, "unknown")});
        break;
    }
    }
    return entries;
}

}  // namespace PackageBuilder
