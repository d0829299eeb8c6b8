/*
 * Reads the saves folder with opendir and readdir and judges, entry by entry, whether it can be
 * loaded as a deck. listSaves keeps each name as raw bytes, since decoding may lose what is on
 * disk, and hands the path to problemOf. That checks the folder, then its content.json, then its
 * assets folder, and the first obstacle found becomes the entry's problem text. An entry with a
 * problem stays in the listing, so that it can be reported and not silently skipped.
 */
#include "core/storage/saves_listing.h"

#include "core/storage/file_kind.h"
#include "core/storage/top_order.h"

#include <QFile>

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace {

const QByteArray contentFileName = "content.json";
const QByteArray assetsFolderName = "assets";
const QString keptAsItIs = QStringLiteral("; the folder was left as it is");

QString linkTarget(const QByteArray &path) { return QFile::symLinkTarget(QFile::decodeName(path)); }

// Why the deck folder at path cannot be loaded, or empty.
QString problemOf(const QByteArray &path)
{
    // The check does not follow links, so a link shows up as a link and not as the folder it
    // points to. It is told apart first to give a message that names the target.
    const FileCheck folder = checkFile(path, false);
    if (folder.kind == FileKind::Link)
        return QStringLiteral("it is a link to %1, which was not followed: decks are read only from folders inside saves; "
                              "move the folder itself there to load the deck")
                   .arg(linkTarget(path))
            + keptAsItIs;
    if (folder.kind == FileKind::Unreadable)
        return QStringLiteral("it could not be examined (%1)").arg(folder.error) + keptAsItIs;
    if (folder.kind != FileKind::Folder)
        return QStringLiteral("it is %1, not a deck folder; it was left as it is").arg(kindName(folder.kind));

    const QByteArray contentPath = path + '/' + contentFileName;
    const FileCheck content = checkFile(contentPath, false);
    switch (content.kind) {
    case FileKind::File: break;
    case FileKind::Missing: return QStringLiteral("it holds no content.json") + keptAsItIs;
    case FileKind::Link:
        return QStringLiteral("content.json is a link to %1, which was not followed").arg(linkTarget(contentPath)) + keptAsItIs;
    case FileKind::Unreadable:
        return QStringLiteral("content.json could not be examined (%1)").arg(content.error) + keptAsItIs;
    default: return QStringLiteral("content.json is %1, not a file").arg(kindName(content.kind)) + keptAsItIs;
    }

    // The deck's files are written into its assets folder: through a link they would land outside saves.
    const QByteArray assetsPath = path + '/' + assetsFolderName;
    // Only a link is refused here. An assets folder that is missing does not keep the deck from
    // loading.
    if (checkFile(assetsPath, false).kind == FileKind::Link)
        return QStringLiteral("its assets folder is a link to %1; the deck was not loaded, so nothing there is changed")
                   .arg(linkTarget(assetsPath))
            + keptAsItIs;
    return {};
}

bool isLeftover(const QByteArray &name) { return name.startsWith(".removed-") || name.startsWith(".part-"); }

}  // namespace

QString readableFileName(const QByteArray &name)
{
    QString text;
    qsizetype i = 0;
    while (i < name.size()) {
        const auto lead = uchar(name[i]);
        // The lead byte gives the length of the sequence: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives
        // 3. A stray byte such as 0x80 gets 2 as well, but then fails the round trip below, and a
        // sequence cut off by the end of the name fails the size check.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const QByteArray sequence = name.mid(i, length);
        const QString decoded = QString::fromUtf8(sequence);
        // A sequence that does not come back unchanged is not UTF-8.
        if (lead >= 0x20 && lead != 0x7F && sequence.size() == length && decoded.toUtf8() == sequence) {
            text += decoded;
            i += length;
        } else {
            // Only the lead byte is escaped and the scan moves on by one, so the bytes after it
            // are judged by themselves: the bytes FF 41 become "\xFF" followed by "A".
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            i += 1;
        }
    }
    return text;
}

SavesListing listSaves(const QString &savesDirectory)
{
    SavesListing listing;
    const QByteArray saves = QFile::encodeName(savesDirectory);
    DIR *folder = ::opendir(saves.constData());
    if (!folder) {
        // errno is read before another call can overwrite it. The error text is what tells an
        // unreadable folder from an empty one.
        listing.error = QString::fromLocal8Bit(std::strerror(errno));
        return listing;
    }
    while (const dirent *entry = ::readdir(folder)) {
        // The name is copied because the next readdir may overwrite the entry.
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == ".." || isLeftover(raw))
            continue;
        // The order of the decks lies beside them; a folder of that name is still looked at.
        if (raw == TopOrder::fileName && checkFile(saves + '/' + raw, false).kind != FileKind::Folder)
            continue;
        SavesEntry found;
        found.shownName = readableFileName(raw);
        const QString name = QFile::decodeName(raw);
        // A name that does not come back to the same bytes could never be opened by its text.
        if (QFile::encodeName(name) != raw) {
            // The name and content path stay empty here, and TopOrder::arrange places entries
            // without a name after those its order lists.
            found.problem = QStringLiteral("its name is not valid UTF-8; rename the folder to load the deck") + keptAsItIs;
        } else {
            found.name = name;
            found.problem = problemOf(saves + '/' + raw);
            found.contentPath = savesDirectory + QLatin1Char('/') + name + QLatin1Char('/') + QFile::decodeName(contentFileName);
        }
        listing.entries.append(found);
    }
    ::closedir(folder);
    return listing;
}
