/*
 * Keeps each top-level item in its own folder under the saves directory and remembers in
 * placements_, by the item's address, which folder that is. loadTree fills placements_ from disk;
 * saving goes through placementFor, which reserves a folder for a new item and moves the folder of
 * a renamed one. Changes to deck folders are queued on writer_, except in adoptFolders, and rely
 * on running in the order queued. Answers gather in answers_ and go to a small file after a short
 * delay, until rewriteProgress writes the deck's whole progress. An empty QString returned from a
 * job means success.
 */
#include "core/storage/save_n_load.h"

#include "core/records/deck.h"
#include "core/records/item_json.h"
#include "core/records/item_snapshot.h"
#include "core/records/unique_ids.h"
#include "core/storage/content_file_reader.h"
#include "core/storage/file_jobs.h"
#include "core/storage/file_kind.h"
#include "core/storage/leftovers.h"
#include "core/storage/progress_file.h"
#include "core/storage/saves_listing.h"
#include "core/storage/top_order.h"
#include "core/tree/asset_keys.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <optional>

#include <cstdio>

namespace {

const QString contentFileName = QStringLiteral("content.json");
const QString assetsFolderName = QStringLiteral("assets");
const QString progressFileName = QStringLiteral("progress.json");
const QString damagedProgressFileName = QStringLiteral("progress.damaged.json");
// The cards answered since progress.json was last written, in its form: small, so it is
// written within moments of an answer whatever the size of the deck.
const QString recentFileName = QStringLiteral("progress.recent.json");
const QString damagedRecentFileName = QStringLiteral("progress.recent.damaged.json");
const QString settingsFileName = QStringLiteral("settings.json");

// A folder name holds at most 255 bytes; this leaves room for "deck_", "_data" and a numeric suffix.
constexpr qsizetype maxNameBytes = 200;

// Different names can come out alike: "A B" and "A_B" both become "A_B". Keeping their folders
// apart is left to reserveFreeFolder.
bool replacedInFolderName(QChar c)
{
    if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c.unicode() == 0)
        return true;
#ifdef Q_OS_WIN
    return c.unicode() < 0x20 || QStringView(u"\\:*?\"<>|").contains(c);
#else
    return false;
#endif
}

QString join(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }

QString writeProgressFile(const QString &folder, const QString &fileName, const ProgressFile::Entries &entries)
{
    // A deck whose folder is gone keeps no progress either.
    if (!QFileInfo::exists(join(folder, contentFileName)))
        return QString();
    // The new file is in place before the recent one is removed below; the other way round, a
    // crash in between would lose those answers.
    if (QString error = FileJobs::writeAtomically(join(folder, fileName), ProgressFile::toJson(entries)); !error.isEmpty())
        return error;
    // progress.json now holds the recent answers too. Should a crash keep the file of
    // them, it is read again, which changes nothing.
    const QString recent = join(folder, recentFileName);
    if (fileName == progressFileName && QFileInfo::exists(recent) && !FileJobs::removeEntry(recent))
        return QStringLiteral("Could not remove %1; the answers in it are in progress.json too").arg(recent);
    return QString();
}

// Soon enough that a crash loses little, seldom enough that quick answers make one write.
constexpr int answerWriteDelayMs = 1000;

}  // namespace

QString LoadProblem::describe() const
{
    // Problems that skip no deck, such as a damaged progress or settings file, are reported
    // without a folder and are shown as they stand.
    if (folder.isEmpty())
        return reason;
    return QStringLiteral("Skipped deck folder %1: %2").arg(folder, reason);
}

SaveNLoad::SaveNLoad(const QString &appDirectory, QObject *parent)
    : QObject(parent), appDirectory_(appDirectory), savesDirectory_(join(appDirectory, QStringLiteral("saves")))
{
    connect(&writer_, &OrderedWriter::failed, this, &SaveNLoad::failed);
    answerTimer_.setSingleShot(true);
    answerTimer_.setInterval(answerWriteDelayMs);
    connect(&answerTimer_, &QTimer::timeout, this, &SaveNLoad::answersDue);
}

// Answers still waiting for the timer are queued here, or closing within a second of an answer
// would drop it.
SaveNLoad::~SaveNLoad() { writeAnswers(); }

QString SaveNLoad::getQuennelAppDirectory() const
{
    QDir().mkpath(appDirectory_);
    return appDirectory_;
}

QString SaveNLoad::getSavesDirectory() const
{
    QDir().mkpath(savesDirectory_);
    return savesDirectory_;
}

// Gives the folder name a deck would have if no other deck wanted it: "A/B C" becomes
// "deck_A_B_C_data". The result depends on the name alone, so placementFor can compare it with the
// stored one to notice a rename.
QString SaveNLoad::getDeckSaveName(const QString &deckName)
{
    QString name = deckName;
    for (QChar &c : name) {
        if (replacedInFolderName(c))
            c = QLatin1Char('_');
    }
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A surrogate pair is measured and kept as one character, so the cut cannot fall between
        // its halves.
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const qsizetype length = QStringView(name).sliced(i, pair ? 2 : 1).toUtf8().size();
        // The limit counts UTF-8 bytes, not QChars: after 199 ASCII letters an "é" would make 201,
        // so the name is cut before it. With "deck_" and "_data" the longest result is 210 bytes.
        if (bytes + length > maxNameBytes) {
            name.truncate(i);
            break;
        }
        bytes += length;
        i += pair ? 1 : 0;
    }
    return QStringLiteral("deck_") + name + QStringLiteral("_data");
}

QString SaveNLoad::getDeckSaveDirectory(const QString &folderName) const { return join(savesDirectory_, folderName); }

QString SaveNLoad::folderOf(const Item &topLevel) const { return placements_.value(topLevel.object()).folder; }

QString SaveNLoad::assetsFolderOf(const Item &topLevel) const
{
    const QString folder = folderOf(topLevel);
    return folder.isEmpty() ? QString() : join(getDeckSaveDirectory(folder), assetsFolderName);
}

// Reads the decks in their saved order and goes on past those that fail, collecting a problem for
// each. For one deck the order of steps matters: content, progress, fresh identifiers, placement,
// then a rewrite of the progress if needed.
LoadedTree SaveNLoad::loadTree()
{
    LoadedTree loaded;
    loaded.tree = std::make_shared<Deck>(QStringLiteral("Tree"));
    writer_.start([app = getQuennelAppDirectory(), saves = getSavesDirectory()] { return Leftovers::remove(app, saves); });
    const auto report = [&loaded](const QString &folder, const QString &reason) {
        loaded.problems.append({folder, reason});
        std::fprintf(stderr, "%s\n", qUtf8Printable(loaded.problems.last().describe()));
    };
    SavesListing listing = listSaves(getSavesDirectory());
    if (!listing.error.isEmpty())
        report({}, QStringLiteral("Could not read the saves folder %1 (%2); no deck was loaded").arg(savesDirectory_, listing.error));
    // A damaged order only costs the order: the decks come as listed, and the next
    // change of the order replaces the file.
    if (auto order = TopOrder::readFile(savesDirectory_); order.ok()) {
        TopOrder::arrange(listing.entries, order.value());
        // Remembering the order as read lets saveOrder skip the write while nothing has changed.
        writtenOrder_ = order.value();
    } else {
        std::fprintf(stderr, "%s/%s: %s; the decks come in the folder's order\n", qUtf8Printable(savesDirectory_),
                     TopOrder::fileName, qUtf8Printable(order.error()));
    }
    TakenIds ids;
    ContentFileReader reader;
    for (const SavesEntry &entry : listing.entries) {
        // Every entry found stays reserved, so no new deck is ever written over one that could not be read.
        if (!entry.name.isEmpty())
            takenFolders_.insert(entry.name);
        if (!entry.problem.isEmpty()) {
            report(entry.shownName, entry.problem);
            continue;
        }
        auto item = reader.read(entry.contentPath);
        if (!item.ok()) {
            report(entry.shownName, contentFileName + QStringLiteral(": ") + item.error());
            continue;
        }
        // Progress entries carry card identifiers, so they are applied before renew can replace
        // those identifiers.
        const bool recentAnswers = keepsProgress_
            && loadProgress(entry.name, item.value(),
                            [&](const QString &reason) { report({}, entry.shownName + QLatin1Char('/') + reason); });
        // A copied deck folder holds the same identifiers; the fresh ones reach the file at its next write.
        ids.renew(item.value());
        const Deck *deck = item.value().deck();
        // The folder is kept as found and the name folder as computed. A second deck named Math in
        // "deck_Math_2_data" is stored with "deck_Math_data", so placementFor does not take the
        // suffix for a rename. The placement must also exist before rewriteProgress, which ignores
        // items without one.
        placements_.insert(item.value().object(), {entry.name, getDeckSaveName(deck ? deck->name : QString())});
        // Answers of a run that ended without writing them whole: the next file of
        // recent answers must not leave them out.
        if (recentAnswers)
            rewriteProgress(item.value());
        loaded.tree->list->push_back(std::move(item.value()));
    }
    root_ = loaded.tree;
    return loaded;
}

// Tries the plain name, then numbers from 2: "deck_Math_data", "deck_Math_2_data",
// "deck_Math_3_data". Both the set and the disk are asked, since a folder just reserved may not be
// made yet and one on disk may be unknown to the set. The name stays reserved until takenFolders_
// lets it go.
QString SaveNLoad::reserveFreeFolder(const QString &nameFolder)
{
    const QString stem = nameFolder.chopped(QStringLiteral("_data").size());
    QString candidate = nameFolder;
    // A link counts as taken even when what it leads to is gone.
    const auto exists = [this](const QString &folder) {
        const QFileInfo info(getDeckSaveDirectory(folder));
        return info.exists() || info.isSymbolicLink();
    };
    for (int n = 2; takenFolders_.contains(candidate) || exists(candidate); ++n)
        candidate = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral("_data");
    takenFolders_.insert(candidate);
    return candidate;
}

// Finds the item's placement, making one if there is none and following a rename. Asking is
// therefore not free of effects: callers that must not give an unsaved item a folder check
// placements_ first. The reference points into placements_, so take what you need before that
// changes.
SaveNLoad::Placement &SaveNLoad::placementFor(const Item &topLevel)
{
    const Deck *deck = topLevel.deck();
    const QString nameFolder = getDeckSaveName(deck ? deck->name : QString());
    auto it = placements_.find(topLevel.object());
    if (it == placements_.end())
        return *placements_.insert(topLevel.object(), {reserveFreeFolder(nameFolder), nameFolder});
    if (it->nameFolder != nameFolder) {
        // Renamed: the folder, assets included, moves to the folder of the new name.
        takenFolders_.remove(it->folder);
        const QString moved = reserveFreeFolder(nameFolder);
        // The move is queued here, before the caller queues anything for the new path; a write
        // that ran first would find no folder there.
        if (moved != it->folder) {
            const QString from = getDeckSaveDirectory(it->folder);
            const QString to = getDeckSaveDirectory(moved);
            writer_.start([from, to] { return FileJobs::moveFolder(from, to); });
        }
        it->folder = moved;
        it->nameFolder = nameFolder;
    }
    return *it;
}

QString SaveNLoad::placedAssetsFolder(const Item &topLevel)
{
    return join(getDeckSaveDirectory(placementFor(topLevel).folder), assetsFolderName);
}

// With createFolders the deck is made if need be; without it, a deck whose content file is gone by
// the time the job runs is left alone, and that counts as success.
void SaveNLoad::writeContent(const Item &topLevel, bool createFolders)
{
    const QString folder = getDeckSaveDirectory(placementFor(topLevel).folder);
    // The item is captured now, so later edits do not reach the queued job; only turning it into
    // JSON and writing it are left for then.
    auto snapshot = std::make_shared<const ItemSnapshot>(ItemSnapshot::of(topLevel, &listCopies_));
    writer_.start([folder, snapshot, createFolders] {
        const QString contentPath = join(folder, contentFileName);
        if (createFolders) {
            if (QString error = FileJobs::makeFolder(join(folder, assetsFolderName)); !error.isEmpty())
                return error;
        } else if (!QFileInfo::exists(contentPath)) {
            return QString();
        }
        return FileJobs::writeAtomically(contentPath, snapshot->toJson());
    });
    // Queued after the content on purpose: writeProgressFile writes nothing while content.json
    // does not exist, so a new deck's progress would be lost the other way round.
    rewriteProgress(topLevel);
    saveOrder();
}

void SaveNLoad::saveOrder()
{
    const auto root = root_.lock();
    if (!root)
        return;
    QStringList folders;
    // Items without a placement have no folder to name and are left out.
    for (const Item &top : *root->list) {
        if (const auto it = placements_.constFind(top.object()); it != placements_.cend())
            folders.append(it->folder);
    }
    // Every content write ends up here, yet the file is written only when the list of folders
    // differs from the last one read or queued.
    if (folders == writtenOrder_)
        return;
    writtenOrder_ = folders;
    writer_.start([path = join(savesDirectory_, QLatin1String(TopOrder::fileName)), text = TopOrder::toJson(folders)] {
        return FileJobs::writeAtomically(path, text);
    });
}

// Reads both progress files and applies them to the item as one set. A missing file is normal and
// goes unreported; an unreadable one is reported and queued to be moved aside, and the other is
// still used. Returns whether recent answers were read, which tells loadTree to write the whole
// progress anew.
bool SaveNLoad::loadProgress(const QString &folder, const Item &topLevel,
                             const std::function<void(const QString &)> &report, ProgressFile::ThisRun thisRun)
{
    const auto read = [&](const QString &name, const QString &damagedName, const QString &consequence) {
        const QString path = join(getDeckSaveDirectory(folder), name);
        if (checkFile(QFile::encodeName(path), false).kind == FileKind::Missing)
            return std::optional<ProgressFile::Entries>();
        auto entries = ProgressFile::readFile(path);
        if (entries.ok())
            return std::optional<ProgressFile::Entries>(std::move(entries.value()));
        report(name + QStringLiteral(": ") + entries.error() + QStringLiteral("; it is kept as ") + damagedName + consequence);
        const QString aside = join(getDeckSaveDirectory(folder), damagedName);
        writer_.start([path, aside] { return FileJobs::moveFile(path, aside); });
        return std::optional<ProgressFile::Entries>();
    };
    auto entries = read(progressFileName, damagedProgressFileName, QStringLiteral(" and the deck is studied as new"));
    const auto recent = read(recentFileName, damagedRecentFileName, QStringLiteral(" and its answers are not used"));
    if (recent) {
        // Recent answers can exist without a usable progress.json; they are then added to an empty
        // set.
        if (!entries)
            entries.emplace();
        ProgressFile::addLater(*entries, *recent);
    }
    if (entries)
        ProgressFile::apply(topLevel, *entries, thisRun);
    return recent.has_value();
}

void SaveNLoad::recallProgress(const Item &topLevel)
{
    // Without this check placementFor would reserve a folder for an item that was never stored.
    if (!placements_.contains(topLevel.object()))
        return;
    const Placement &placement = placementFor(topLevel);
    loadProgress(placement.folder, topLevel,
                 [this, &placement](const QString &reason) { Q_EMIT failed(placement.folder + QLatin1Char('/') + reason); },
                 ProgressFile::ThisRun::Kept);
}

// Queues the progress of the whole deck as it stands now. writeProgressFile then removes the file
// of recent answers, so the deck's list in answers_ has to be emptied with it.
void SaveNLoad::rewriteProgress(const Item &topLevel)
{
    if (!keepsProgress_ || !placements_.contains(topLevel.object()))
        return;
    // The whole deck is written, with the recent answers.
    std::erase_if(answers_, [&topLevel](const Answers &given) { return given.topLevel.object() == topLevel.object(); });
    const QString folder = getDeckSaveDirectory(placementFor(topLevel).folder);
    writer_.start([folder, entries = ProgressFile::collect(topLevel)] { return writeProgressFile(folder, progressFileName, entries); });
}

// Notes an answered card for the top-level items given. With one item the card joins its list of
// recent answers; with several, each is marked for a whole write instead. Nothing reaches the disk
// until writeAnswers.
void SaveNLoad::answerGiven(const std::vector<Item> &topLevels, const QNCard &card)
{
    if (!keepsProgress_)
        return;
    for (const Item &top : topLevels) {
        auto given = std::find_if(answers_.begin(), answers_.end(),
                                  [&top](const Answers &a) { return a.topLevel.object() == top.object(); });
        if (given == answers_.end())
            given = answers_.insert(answers_.end(), Answers{top, false, false, {}});
        given->unwritten = true;
        if (topLevels.size() > 1)
            given->whole = true;
        else
            given->cards.merge({{card.uniqueId, card.nextStudyTime, card.progress}});
    }
    // A running timer is not restarted, so steady answering cannot put the write off: answers at
    // 0, 300 and 900 ms all go out in the write due at 1000 ms.
    if (!answerTimer_.isActive())
        answerTimer_.start();
}

void SaveNLoad::writeAnswers()
{
    answerTimer_.stop();
    if (!keepsProgress_)
        return;
    // A deck deleted since its answers were given has no placement. Left in the list, it would get
    // a new folder from placementFor below.
    std::erase_if(answers_, [this](const Answers &given) { return !placements_.contains(given.topLevel.object()); });
    // A whole write takes the deck's answers out of the list.
    std::vector<Item> whole;
    for (Answers &given : answers_) {
        if (given.whole) {
            // Copied out and handled after the loop, because rewriteProgress erases from answers_,
            // which would upset the iteration and leave its own argument dangling.
            whole.push_back(given.topLevel);
            continue;
        }
        // Only the flag is cleared, not the cards: each write replaces the recent file, so it must
        // hold all answers since the last whole write. A deck without new answers is skipped.
        if (!std::exchange(given.unwritten, false))
            continue;
        const QString folder = getDeckSaveDirectory(placementFor(given.topLevel).folder);
        ++answerWrites_;
        writer_.start([folder, entries = given.cards.entries] { return writeProgressFile(folder, recentFileName, entries); },
                      [this] { answersWritten(); });
    }
    for (const Item &top : whole)
        rewriteProgress(top);
}

// Lets one round of recent-answer writes finish before the next is queued. If the disk is slow,
// the timer's call only leaves a note, and answersWritten makes up for it with a single write of
// everything gathered meanwhile.
void SaveNLoad::answersDue()
{
    if (answerWrites_ > 0)
        answersWaiting_ = true;
    else
        writeAnswers();
}

void SaveNLoad::answersWritten()
{
    // One round may queue a write for each of several decks; the waiting answers go out when the
    // last of them is done.
    if (--answerWrites_ == 0 && std::exchange(answersWaiting_, false))
        writeAnswers();
}

void SaveNLoad::saveDeck(const Item &topLevel) { writeContent(topLevel, true); }

void SaveNLoad::rewriteContent(const Item &topLevel)
{
    // An item that was never stored has no content file to rewrite.
    if (placements_.contains(topLevel.object()))
        writeContent(topLevel, false);
}

void SaveNLoad::replaceTopLevel(const Item &old, const Item &replacement)
{
    // Placements are found by the item's address: left under the old one, a later item
    // made at that address would be written into this folder.
    if (const auto placement = placements_.take(old.object()); !placement.folder.isEmpty())
        placements_.insert(replacement.object(), placement);
}

// Takes over folders already written elsewhere by renaming them into the saves folder, all or
// none. The renames happen at once rather than on writer_, so the caller learns the outcome from
// the result. Items and folders are paired by position.
QString SaveNLoad::adoptFolders(const std::vector<Item> &topLevels, const QStringList &writtenFolders)
{
    QStringList moved;
    for (size_t i = 0; i < topLevels.size() && i < size_t(writtenFolders.size()); ++i) {
        const Deck *deck = topLevels[i].deck();
        const QString nameFolder = getDeckSaveName(deck ? deck->name : QString());
        const QString folder = reserveFreeFolder(nameFolder);
        if (!QDir().rename(writtenFolders[qsizetype(i)], getDeckSaveDirectory(folder))) {
            takenFolders_.remove(folder);
            // moved grows from index 0 without gaps, so moved[j], writtenFolders[j] and
            // topLevels[j] belong together. If the third folder fails, j runs 1, 0 and those two
            // go back.
            for (qsizetype j = moved.size() - 1; j >= 0; --j) {
                QDir().rename(getDeckSaveDirectory(moved[j]), writtenFolders[j]);
                takenFolders_.remove(moved[j]);
                placements_.remove(topLevels[size_t(j)].object());
            }
            return QStringLiteral("Could not move %1 into the saves folder").arg(writtenFolders[qsizetype(i)]);
        }
        moved.append(folder);
        placements_.insert(topLevels[i].object(), {folder, nameFolder});
    }
    return QString();
}

// Forgets the deck at once and queues the removal of its folder. An item that was never stored is
// ignored. Until the job has run, reserveFreeFolder still sees the folder on disk and picks
// another name for a new deck.
void SaveNLoad::deleteDeck(const Item &topLevel)
{
    const auto it = placements_.find(topLevel.object());
    if (it == placements_.end())
        return;
    // Both paths are worked out before the erase below, after which the iterator must not be used.
    const QString folder = getDeckSaveDirectory(it->folder);
    const QString trash = getDeckSaveDirectory(QStringLiteral(".removed-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    takenFolders_.remove(it->folder);
    placements_.erase(it);
    writer_.start([folder, trash] { return FileJobs::removeFolder(folder, trash); });
    // The placement is gone by now, so the deck is left out of the order even if the tree still
    // lists it.
    saveOrder();
}

void SaveNLoad::moveAssets(const Item &fromTopLevel, const Item &toTopLevel)
{
    // The source is only looked up, so an item never stored yields an empty path and nothing is
    // queued. The target is placed, which may reserve its folder or queue its rename ahead of the
    // move.
    const QString from = assetsFolderOf(fromTopLevel);
    const QString to = placedAssetsFolder(toTopLevel);
    if (!from.isEmpty())
        writer_.start([from, to] { return FileJobs::moveFiles(from, to); });
}

void SaveNLoad::copyAssets(const Item &fromTopLevel, const Item &toTopLevel, const QSet<QString> &keys)
{
    const QString from = assetsFolderOf(fromTopLevel);
    const QString to = placedAssetsFolder(toTopLevel);
    // With no keys there is nothing to copy, though the target has its folder reserved by then.
    if (!from.isEmpty() && !keys.isEmpty())
        writer_.start([from, to, keys] { return FileJobs::copyAssetFiles(from, to, keys); });
}

// A missing file means default settings and no problem, as on a first start. An unreadable one
// also gives the defaults, but with a problem to show, and the file is left as it is.
LoadedSettings SaveNLoad::loadQNSettings() const
{
    LoadedSettings loaded;
    const QString path = join(getQuennelAppDirectory(), settingsFileName);
    if (!QFileInfo::exists(path))
        return loaded;
    auto bytes = readFileForJson(path);
    auto settings = bytes.ok() ? SettingsData::fromJson(bytes.value()) : Result<SettingsData>::failure(bytes.error());
    if (settings.ok()) {
        loaded.settings = settings.value();
    } else {
        loaded.problems.append({QString(), settingsFileName + QStringLiteral(": ") + settings.error()
                                               + QStringLiteral("; using the default settings")});
        std::fprintf(stderr, "%s\n", qUtf8Printable(loaded.problems.last().describe()));
    }
    return loaded;
}

void SaveNLoad::saveQNSettings(const SettingsData &settings)
{
    const QString path = join(appDirectory_, settingsFileName);
    const QString folder = appDirectory_;
    // The text is made before queueing, so the job writes the settings as they were at this call.
    const QByteArray text = settings.toJson();
    writer_.start([folder, path, text] {
        if (QString error = FileJobs::makeFolder(folder); !error.isEmpty())
            return error;
        return FileJobs::writeAtomically(path, text);
    });
}

void SaveNLoad::saveAsset(const QString &file, const QString &key, const Item &topLevel)
{
    const QString assets = placedAssetsFolder(topLevel);
    // The key goes in front of the file's own name, key K and cat.png giving "K-cat.png";
    // findAsset gets it back from there. The source is read only when the job runs, so it has to
    // stay in place until then.
    const QString target = join(assets, key + QLatin1Char('-') + QFileInfo(file).fileName());
    writer_.start([file, assets, target] {
        if (QString error = FileJobs::makeFolder(assets); !error.isEmpty())
            return error;
        return FileJobs::copyFile(file, target);
    });
}

// Looks on disk only: the result is empty for an item without a folder, and also while the copy
// queued by saveAsset has yet to run.
QString SaveNLoad::getLocalPath(const QString &key, const Item &topLevel) const
{
    const QString assets = assetsFolderOf(topLevel);
    return assets.isEmpty() ? QString() : findAsset(assets, key);
}

// Lists the folder anew at each call and returns the first file whose name carries the key. The
// listing is unsorted, so with two such files either may be returned.
QString SaveNLoad::findAsset(const QString &assetsFolder, const QString &key)
{
    for (const QString &file : getFiles(assetsFolder)) {
        if (assetKeyOfFileName(QFileInfo(file).fileName()) == key)
            return QFileInfo(file).absoluteFilePath();
    }
    return {};
}

QStringList SaveNLoad::getFiles(const QString &folder)
{
    QStringList files;
    // Hidden files are included, subfolders are not, and a folder that does not exist gives an
    // empty list.
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries)
        files.append(entry.filePath());
    return files;
}
