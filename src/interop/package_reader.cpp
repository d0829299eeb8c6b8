/*
 * Turns a package, a zip archive with an SQLite collection and media files, into decks and
 * finished deck folders. readPackage finds the collection and the media map, reads the collection
 * through a staging folder, renders the cards into a tree of decks, then writes one folder per
 * top-level deck. Media is copied after the cards because converting their faces is what shows
 * which files are used, by which deck and under which key. The staging folder is removed on
 * failure and handed to the caller on success.
 */
#include "interop/package_reader.h"

#include "core/records/item_snapshot.h"
#include "core/rules/asset_placeholders.h"
#include "core/storage/file_jobs.h"
#include "interop/anki_collection.h"
#include "interop/anki_markup.h"
#include "interop/anki_templates.h"
#include "interop/proto_reader.h"
#include "interop/zip_archive.h"
#include "interop/zstd_stream.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include <map>

namespace {

using Package = Result<ImportedPackage>;

// The hidden folder, removed unless the import hands it on.
class Staging {
public:
    // Makes up the path alone; readPackage creates the folder. The random part keeps two imports
    // into the same saves folder apart.
    explicit Staging(const QString &saves)
        // Named as a deck folder on its way out: a run cut short leaves one the next start clears.
        : path_(saves + QStringLiteral("/.removed-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
    }
    // Runs on each early return of readPackage once the object exists, so those failures need no
    // cleanup code of their own.
    ~Staging()
    {
        if (!kept_)
            QDir(path_).removeRecursively();
    }
    const QString &path() const { return path_; }
    void keep() { kept_ = true; }

private:
    QString path_;
    bool kept_ = false;
};

// The string starts uninitialised and the loop sets each of its digits. A key is text, so leading
// zeros stay.
QString newKey()
{
    QString key(assetKeyLength, Qt::Uninitialized);
    for (QChar &digit : key)
        digit = QLatin1Char(char('0' + QRandomGenerator::global()->bounded(10)));
    return key;
}

// A media file name must name a file in one folder, nothing else.
QString badMediaName(const QString &name)
{
    // The name becomes part of a path on disk, where a separator could lead out of the assets
    // folder. Returns what is wrong, or an empty string when nothing is.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("an empty or dot name");
    if (name.contains(QChar(0)))
        return QStringLiteral("a NUL character");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("a folder separator");
    // Counted in UTF-8 bytes, not characters: 150 letters of two bytes each make 300 and are
    // refused. The name on disk is longer still, with the key and a dash in front.
    if (name.toUtf8().size() > 200)
        return QStringLiteral("more than 200 bytes");
    return QString();
}

// For example, zip entry "0" holding the file "cat.jpg".
struct MediaEntry {
    QString zipName;
    QString fileName;
};

// The package's media map: which zip entry holds which file.
Result<QList<MediaEntry>> readMediaMap(const ZipArchive &zip, bool latest, const ReadLimits &limits)
{
    using R = Result<QList<MediaEntry>>;
    QList<MediaEntry> entries;
    // A package without a media map is taken as one without media.
    if (!zip.contains(QStringLiteral("media")))
        return entries;
    auto bytes = zip.read(QStringLiteral("media"));
    if (!bytes.ok())
        return R::failure(bytes.error());
    if (latest) {
        auto inflated = inflateZstd(bytes.value(), limits.entryBytes);
        if (!inflated.ok())
            return R::failure(QStringLiteral("its media list: ") + inflated.error());
        // MediaEntries { repeated MediaEntry entries = 1; }, MediaEntry { string name = 1; ... }
        ProtoReader list(inflated.value());
        while (list.next()) {
            if (list.field() != 1 || list.wireType() != ProtoReader::Bytes)
                continue;
            ProtoReader entry(list.bytes());
            QString name;
            while (entry.next()) {
                if (entry.field() == 1 && entry.wireType() == ProtoReader::Bytes)
                    name = entry.text();
            }
            if (!entry.error().isEmpty())
                return R::failure(QStringLiteral("its media list is damaged (%1)").arg(entry.error()));
            // An entry's place in the list is its name in the zip: the first is "0", the third
            // "2". One without a name is still appended, to be refused below, since dropping it
            // would shift the numbers after it.
            entries.append({QString::number(entries.size()), name});
        }
        if (!list.error().isEmpty())
            return R::failure(QStringLiteral("its media list is damaged (%1)").arg(list.error()));
    } else {
        // The older form is a JSON object from zip entry to file name, such as {"0": "cat.jpg"}. A
        // value that is not a string reads as empty and is refused below.
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.value());
        if (!doc.isObject())
            return R::failure(QStringLiteral("its media list is not readable"));
        const QJsonObject map = doc.object();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries.append({it.key(), it.value().toString()});
    }
    // Both forms are checked alike. One bad entry fails the import, before readPackage has made a
    // folder.
    for (const MediaEntry &entry : entries) {
        if (QString why = badMediaName(entry.fileName); !why.isEmpty())
            return R::failure(QStringLiteral("its media file name \"%1\" has %2").arg(QString(entry.fileName).replace(QChar(0), QLatin1Char('?')), why));
        if (!zip.contains(entry.zipName))
            return R::failure(QStringLiteral("its media list names %1 (entry %2), which the package does not hold").arg(entry.fileName, entry.zipName));
    }
    return entries;
}

// Which collection file the package means: its meta file says, or the newest present.
Result<QString> collectionName(const ZipArchive &zip, bool &latest)
{
    using R = Result<QString>;
    // Stays 0 when there is no meta file or it gives no version.
    int version = 0;
    if (zip.contains(QStringLiteral("meta"))) {
        auto meta = zip.read(QStringLiteral("meta"));
        if (!meta.ok())
            return R::failure(meta.error());
        ProtoReader reader(meta.value());
        while (reader.next()) {
            // Capped before the cast to int: 4294967299 would otherwise turn into 3 and pass for a
            // known format, while as 1000 it is refused.
            if (reader.field() == 1 && reader.wireType() == ProtoReader::Varint)
                version = int(qMin<quint64>(reader.varint(), 1000));
        }
        if (!reader.error().isEmpty())
            return R::failure(QStringLiteral("its meta file is damaged (%1)").arg(reader.error()));
    }
    // Versions above 3 are refused next, so success with latest set means version 3, whose
    // collection and media list are zstd-compressed.
    latest = version >= 3;
    if (version > 3)
        return R::failure(QStringLiteral("it was made by a newer version of its program (format %1)").arg(version));
    // With version 0 the names in the zip decide, and collection.anki21 wins when both are there.
    const QString name = version == 3   ? QStringLiteral("collection.anki21b")
        : version == 2                  ? QStringLiteral("collection.anki21")
        : version == 1                  ? QStringLiteral("collection.anki2")
        : zip.contains(QStringLiteral("collection.anki21")) ? QStringLiteral("collection.anki21")
                                                             : QStringLiteral("collection.anki2");
    if (!zip.contains(name))
        return R::failure(QStringLiteral("it holds no %1").arg(name));
    return name;
}

QStringList cappedLevels(QStringList levels, const ReadLimits &limits, bool &flattened)
{
    // A blank level gets a dash as its name, so no deck ends up nameless.
    for (QString &level : levels) {
        level = level.trimmed();
        if (level.isEmpty())
            level = QStringLiteral("-");
    }
    // With a depth of 3, the levels A, B, C, D, E become A, B and "C::D::E": those beyond the
    // limit are joined into the last one kept, which is cut at 1000 characters.
    flattened = levels.size() > limits.deckDepth;
    if (flattened) {
        const QString rest = levels.mid(limits.deckDepth - 1).join(QStringLiteral("::"));
        levels = levels.mid(0, limits.deckDepth - 1);
        levels.append(rest.left(1000));
    }
    return levels;
}

}  // namespace

QStringList ImportSummary::lines() const
{
    QStringList out;
    // The count, then the text for one and for several.
    const auto add = [&out](qint64 count, const char *one, const char *several) {
        // A count of zero adds no line.
        if (count > 0)
            out.append(QString::fromUtf8(count == 1 ? one : several).arg(count));
    };
    add(taggedNotes, "%1 note had tags, which cards here do not keep", "%1 notes had tags, which cards here do not keep");
    add(styledNoteTypes, "%1 note type had styling of its own, which is left out",
        "%1 note types had styling of their own, which is left out");
    add(scripts, "%1 script was left out", "%1 scripts were left out");
    add(suspendedCards, "%1 suspended card is imported as an ordinary card", "%1 suspended cards are imported as ordinary cards");
    add(emptyCards, "%1 card with an empty front was left out", "%1 cards with an empty front were left out");
    add(missingFiles, "%1 picture or sound was not in the package", "%1 pictures or sounds were not in the package");
    add(flattenedDecks, "%1 deck nested too deep was joined into the deepest level kept",
        "%1 decks nested too deep were joined into the deepest level kept");
    // The map is sorted by key, so these lines come out in order of name.
    for (auto it = unknownFilters.begin(); it != unknownFilters.end(); ++it)
        out.append(QStringLiteral("The field filter \"%1\" is not known here; used %2 times").arg(it.key()).arg(it.value()));
    for (auto it = unknownFields.begin(); it != unknownFields.end(); ++it)
        out.append(QStringLiteral("The template field \"%1\" is not in its note; used %2 times").arg(it.key()).arg(it.value()));
    return out;
}

Result<ImportedPackage> readPackage(const QString &packagePath, const QString &savesFolder, const ImportProgress &progress,
                                    const std::atomic_bool &cancel, const ReadLimits &limits)
{
    // Puts a reason into the full message, so reasons are written as fragments without a full
    // stop.
    const auto failed = [&packagePath](const QString &why) {
        return Package::failure(QStringLiteral("Could not import %1: %2. Nothing was imported.").arg(QDir::toNativeSeparators(packagePath), why));
    };
    const QString cancelled = QStringLiteral("the import was cancelled");
    auto opened = ZipArchive::open(packagePath, limits);
    if (!opened.ok())
        return failed(opened.error());
    const ZipArchive &zip = *opened.value();
    bool latest = false;
    auto name = collectionName(zip, latest);
    if (!name.ok())
        return failed(name.error());
    auto media = readMediaMap(zip, latest, limits);
    if (!media.ok())
        return failed(media.error());

    if (!QDir().mkpath(savesFolder))
        return failed(QStringLiteral("the saves folder %1 cannot be made").arg(savesFolder));
    Staging staging(savesFolder);
    if (!QDir().mkpath(staging.path()))
        return failed(QStringLiteral("the folder %1 cannot be made").arg(staging.path()));

    // The collection is read from a file of its own, inflated first when it is compressed.
    const QString collectionPath = staging.path() + QStringLiteral("/collection");
    if (latest) {
        auto packed = zip.read(name.value());
        if (!packed.ok())
            return failed(packed.error());
        // The inflated size is bounded by the packed one, with a floor for small files and
        // entryBytes as the ceiling. If the floor were 64 MB, the ratio 100 and the ceiling 512
        // MB, then 100 KB could grow to 64 MB, 2 MB to 200 MB and 20 MB to 512 MB.
        const qint64 bound = qMin(limits.entryBytes, qMax(limits.inflationFloor, packed.value().size() * limits.inflationRatio));
        auto inflated = inflateZstd(packed.value(), bound);
        if (!inflated.ok())
            return failed(QStringLiteral("its collection: ") + inflated.error());
        if (QString error = FileJobs::writeAtomically(collectionPath, inflated.value()); !error.isEmpty())
            return failed(error);
    } else if (auto extracted = zip.extract(name.value(), collectionPath); !extracted.ok()) {
        return failed(extracted.error());
    }
    auto read = readAnkiCollection(collectionPath, limits, cancel);
    // The data is in memory now, and the staging folder is to be handed on with deck folders
    // alone.
    QFile::remove(collectionPath);
    // Tested before read.ok(), since a cancelled read comes back as a failure too, with its own
    // shorter text.
    if (cancel.load())
        return failed(cancelled);
    if (!read.ok())
        return failed(read.error());
    const AnkiCollection &collection = read.value();

    ImportedPackage package;
    ImportSummary &summary = package.summary;
    for (const AnkiNoteType &type : collection.noteTypes)
        summary.styledNoteTypes += type.styled ? 1 : 0;
    // A note can have several cards; this keeps its tags from being counted more than once.
    QSet<qint64> seenNotes;

    // Media keys, drawn for each file as the first card uses it.
    QHash<QString, QString> mediaZipName;
    for (const MediaEntry &entry : media.value())
        mediaZipName.insert(entry.fileName, entry.zipName);
    QHash<QString, QString> keys;
    std::map<QString, QSet<QString>> filesOfTop;  // top-level deck name → files its cards use
    QString currentTop;
    // Besides giving the key, this records the file as used by the deck in currentTop, which must
    // therefore be set before a face is converted. A file used under two top-level decks keeps one
    // key and is copied to both.
    const MediaKeyLookup keyFor = [&](const QString &fileName) {
        if (!mediaZipName.contains(fileName))
            return QString();
        // The first use adds an empty entry, which newKey then fills.
        QString &key = keys[fileName];
        if (key.isEmpty())
            key = newKey();
        filesOfTop[currentTop].insert(fileName);
        return key;
    };

    // Decks are made as their first card needs them, so empty decks are left out.
    std::map<QString, DeckPtr> decks;  // by full name
    // For the levels A and B this finds or makes "A" at the top of the package and "A::B" in its
    // list, and returns the latter. A later card in "A::C" meets the same A.
    const auto deckFor = [&](const QStringList &levels) {
        DeckPtr parent;
        QString path;
        for (const QString &level : levels) {
            path += (path.isEmpty() ? QString() : QStringLiteral("::")) + level;
            // A reference to the slot in the map, so assigning to deck also registers it.
            DeckPtr &deck = decks[path];
            if (!deck) {
                deck = std::make_shared<Deck>(level);
                if (parent)
                    parent->list->push_back(deck);
                else
                    package.decks.push_back(deck);
                ++summary.decks;
            }
            parent = deck;
        }
        return parent;
    };

    TemplateLeftovers templateLeftovers;
    MarkupLeftovers markupLeftovers;
    QSet<qint64> flattenedDecks;
    const qint64 total = collection.cards.size();
    for (qint64 i = 0; i < total; ++i) {
        if (cancel.load())
            return failed(cancelled);
        if (progress && i % 256 == 0)
            progress(i, total);
        const AnkiCard &card = collection.cards.at(i);
        // A card whose note or note type is not in the collection is passed over.
        const auto note = collection.notes.constFind(card.note);
        if (note == collection.notes.cend())
            continue;
        const auto type = collection.noteTypes.constFind(note->noteType);
        if (type == collection.noteTypes.cend())
            continue;
        bool flattened = false;
        // A card with an unknown deck id goes into a deck named Imported. The capped levels also
        // make up the deck name that templates show.
        const QStringList levels = cappedLevels(collection.decks.value(card.deck, {QStringLiteral("Imported")}), limits, flattened);
        // Counts decks, not the cards in them.
        if (flattened && !flattenedDecks.contains(card.deck)) {
            flattenedDecks.insert(card.deck);
            ++summary.flattenedDecks;
        }
        const CardFaces faces = fillTemplates(*type, *note, card.ordinal, levels.join(QStringLiteral("::")), templateLeftovers);
        // Tested before convertFace and deckFor, so a card left out claims no media and makes no
        // deck. A front with just a picture has no plain text, hence the look for an img tag.
        if (plainText(faces.front).trimmed().isEmpty() && !faces.front.contains(QLatin1String("<img"), Qt::CaseInsensitive)
            && !faces.front.contains(QLatin1String("[sound:"))) {
            ++summary.emptyCards;
            continue;
        }
        currentTop = levels.first();
        const QString front = convertFace(faces.front, keyFor, markupLeftovers);
        const QString back = convertFace(faces.back, keyFor, markupLeftovers);
        deckFor(levels)->list->push_back(std::make_shared<QNCard>(front.toUtf8(), back.toUtf8()));
        ++summary.cards;
        summary.suspendedCards += card.suspended ? 1 : 0;
        if (!seenNotes.contains(card.note)) {
            seenNotes.insert(card.note);
            summary.taggedNotes += note->tags.isEmpty() ? 0 : 1;
        }
    }
    summary.scripts = markupLeftovers.scripts;
    // Style sheets met inside faces add one at most, and only if no note type was counted for its
    // own styling: seven of them still make 1.
    summary.styledNoteTypes += markupLeftovers.styles > 0 && summary.styledNoteTypes == 0 ? 1 : 0;
    summary.missingFiles = markupLeftovers.missingFiles;
    summary.unknownFilters = templateLeftovers.unknownFilters;
    summary.unknownFields = templateLeftovers.unknownFields;

    // Each top-level deck gets a folder: its assets, then its content.
    qint64 filesDone = 0;
    // A file used by two top-level decks counts twice, as it is written twice.
    qint64 filesTotal = 0;
    for (const auto &[top, files] : filesOfTop)
        filesTotal += files.size();
    // Folders are named by index and appended in the order of package.decks, so folders[d] belongs
    // to decks[d].
    for (size_t d = 0; d < package.decks.size(); ++d) {
        const DeckPtr &deck = package.decks[d];
        const QString folder = staging.path() + QLatin1Char('/') + QString::number(d);
        const QString assets = folder + QStringLiteral("/assets");
        if (!QDir().mkpath(assets))
            return failed(QStringLiteral("the folder %1 cannot be made").arg(assets));
        // A deck without media gets an empty set here, and still has its assets folder.
        for (const QString &file : filesOfTop[deck->name]) {
            if (cancel.load())
                return failed(cancelled);
            // The key in the file name is the one the cards' placeholders were made from.
            const QString target = assets + QLatin1Char('/') + keys.value(file) + QLatin1Char('-') + file;
            const QString zipName = mediaZipName.value(file);
            if (latest) {
                // Each media file of the newest form is compressed on its own.
                auto packed = zip.read(zipName);
                if (!packed.ok())
                    return failed(packed.error());
                QByteArray bytes = packed.value();
                // Bytes that do not look like zstd are written as they are.
                if (looksLikeZstd(bytes)) {
                    auto inflated = inflateZstd(bytes, qMin(limits.entryBytes, qMax(limits.inflationFloor, bytes.size() * limits.inflationRatio)));
                    if (!inflated.ok())
                        return failed(QStringLiteral("its media file %1: %2").arg(file, inflated.error()));
                    bytes = inflated.value();
                }
                if (QString error = FileJobs::writeAtomically(target, bytes); !error.isEmpty())
                    return failed(error);
            } else if (auto extracted = zip.extract(zipName, target); !extracted.ok()) {
                return failed(extracted.error());
            }
            ++summary.files;
            // Files carry on from the cards on one scale: with 1000 cards and 20 files, the third
            // file reports 1003 of 1020.
            if (progress)
                progress(total + ++filesDone, total + filesTotal);
        }
        if (QString error = FileJobs::writeAtomically(folder + QStringLiteral("/content.json"), ItemSnapshot::of(Item(deck)).toJson());
            !error.isEmpty())
            return failed(error);
        package.folders.append(folder);
    }
    // Decks are made for kept cards alone, so no decks means no card was kept.
    if (package.decks.empty())
        return failed(QStringLiteral("it holds no cards"));
    if (progress)
        progress(total + filesTotal, total + filesTotal);
    // Comes last, when no failure can follow. The folder now belongs to the caller, who must pass
    // the package to addImportedPackage or discardImportedPackage to have it removed.
    staging.keep();
    package.staging = staging.path();
    return package;
}
