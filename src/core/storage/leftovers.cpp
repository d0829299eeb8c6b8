/*
 * Deletes temporaries and renamed-away deck folders by matching entry names against whole-name
 * patterns, a separate pattern for each kind of folder. remove goes through the application
 * folder, then each entry of the saves folder, and looks inside deck folders and their assets. A
 * failed removal does not stop the pass: its path is gathered in one list, which becomes the
 * message.
 */
#include "core/storage/leftovers.h"

#include "core/storage/file_jobs.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// Anchoring wraps the whole pattern, so both sides of a "|" must match the full name, not just a
// part of it.
QRegularExpression exactly(const QString &pattern) { return QRegularExpression(QRegularExpression::anchoredPattern(pattern)); }

// Removes the files and links of the folder whose names match; a folder of such a
// name was not made by us.
void removeMatching(const QString &folder, const QRegularExpression &names, QStringList &failed)
{
    // Hidden is needed for names that begin with a dot, System for links that lead nowhere.
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (names.match(entry.fileName()).hasMatch() && !FileJobs::removeEntry(entry.filePath()))
            failed.append(entry.filePath());
    }
}

}  // namespace

QString Leftovers::remove(const QString &appDirectory, const QString &savesDirectory)
{
    const QString uuid = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const QString part = QStringLiteral("\\.part-") + uuid;
    // QSaveFile's name for its temporary when the file system has no unnamed ones.
    const QString saveFileTemporary = QStringLiteral("\\.[A-Za-z0-9]{6}");
    // For example, "settings.json.Ab12Cd" matches, while "settings.json" and
    // "settings.json.backup1" do not: the ending must be a dot and exactly six letters or digits.
    const QRegularExpression inAppFolder = exactly(part + QStringLiteral("|settings\\.json") + saveFileTemporary);
    const QRegularExpression inDeckFolder = exactly(part + QStringLiteral("|content\\.json") + saveFileTemporary);
    const QRegularExpression inAssetsFolder = exactly(part);
    const QRegularExpression removedDeck = exactly(QStringLiteral("\\.removed-") + uuid);
    QStringList failed;
    removeMatching(appDirectory, inAppFolder, failed);

    const auto savesEntries = QDir(savesDirectory).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                                                 QDir::NoSort);
    for (const QFileInfo &entry : savesEntries) {
        if (removedDeck.match(entry.fileName()).hasMatch()) {
            if (!FileJobs::removeEntry(entry.filePath()))
                failed.append(entry.filePath());
        } else if (entry.isDir() && !entry.fileName().startsWith(QLatin1Char('.'))) {
            // Names with a leading dot never get here, so a hidden folder that is not a removed
            // deck is left as it is.
            removeMatching(entry.filePath(), inDeckFolder, failed);
            removeMatching(entry.filePath() + QStringLiteral("/assets"), inAssetsFolder, failed);
        }
    }
    if (failed.isEmpty())
        return {};
    return QStringLiteral("Could not remove what an interrupted run left behind: %1").arg(failed.join(QStringLiteral(", ")));
}
