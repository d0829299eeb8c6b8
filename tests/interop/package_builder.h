#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Writes packages in the layouts of the other program, for the reader's tests.
namespace PackageBuilder {

struct NoteType {
    qint64 id = 1;
    QString name = QStringLiteral("Basic");
    bool cloze = false;
    QStringList fields{QStringLiteral("Front"), QStringLiteral("Back")};
    QList<QPair<QString, QString>> templates{{QStringLiteral("{{Front}}"), QStringLiteral("{{FrontSide}}<hr>{{Back}}")}};
    QString css;
};

struct Note {
    qint64 id = 1;
    qint64 type = 1;
    QStringList fields;
    QString tags;
};

struct Card {
    qint64 id = 1;
    qint64 note = 1;
    int ordinal = 0;
    qint64 deck = 1;
    int queue = 0;
};

struct Collection {
    QList<NoteType> noteTypes{NoteType()};
    QMap<qint64, QString> decks{{1, QStringLiteral("Default")}};  // levels joined by "::"
    QList<Note> notes;
    QList<Card> cards;
    QString extraSql;  // run last, to plant what a hostile file would hold
};

enum class Form { Anki2, Anki21, Anki21b };

struct ZipEntry {
    QString name;
    QByteArray data;
    bool stored = false;  // kept uncompressed
};

QByteArray protoVarint(int field, quint64 value);
QByteArray protoBytes(int field, const QByteArray &bytes);
QByteArray zstd(const QByteArray &data);
// The collection as an SQLite file of schema 11 (legacy forms) or 18.
QByteArray sqliteFile(const Collection &collection, bool schema18);
void writeZip(const QString &path, const QList<ZipEntry> &entries);
// Every file of the package for the form; media maps file names to contents.
QList<ZipEntry> packageEntries(const Collection &collection, Form form, const QMap<QString, QByteArray> &media = {});

}  // namespace PackageBuilder
