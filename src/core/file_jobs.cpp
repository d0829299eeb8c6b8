/*
 * Does the disk work for decks and their assets and reports each failure as text rather than by an
 * exception. Whole files are written through a temporary that is renamed at the end, folders are
 * moved or set aside by rename, and the two folder-wide asset functions go through a listing file
 * by file. Those two create their target with makeFolder first, and go on past a file that fails
 * so that one message covers all failures. No state is shared between calls.
 */
#include "file_jobs.h"

#include "asset_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

QString FileJobs::writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // The checks stop at the first failure. A QSaveFile destroyed without commit() discards its
    // temporary, so path keeps its old content.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return {};
    return QStringLiteral("Could not write %1 (%2); the previous file was kept").arg(path, file.errorString());
}

QString FileJobs::makeFolder(const QString &path)
{
    // mkpath also succeeds when the folder already exists, so moveFiles and copyAssetFiles can
    // call this every time.
    if (QDir().mkpath(path))
        return {};
    return QStringLiteral("Could not create the folder %1").arg(path);
}

QString FileJobs::moveFolder(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to))
        return QStringLiteral("Could not move %1 to %2: the target exists; the deck stays in %1").arg(from, to);
    if (QDir().rename(from, to))
        return {};
    return QStringLiteral("Could not move %1 to %2; the deck stays in %1").arg(from, to);
}

QString FileJobs::removeFolder(const QString &path, const QString &trashPath)
{
    // Never through a link: what it leads to is not the program's to remove.
    const QString linked = QStringLiteral("Did not remove %1: it is a link, which is not followed; it was kept").arg(path);
    // Tested before existence: exists() follows links, so a dangling link would otherwise pass for
    // a folder already gone.
    if (QFileInfo(path).isSymbolicLink())
        return linked;
    if (!QFileInfo::exists(path))
        return {};
    if (!QDir().rename(path, trashPath))
        return QStringLiteral("Could not remove %1; it was kept").arg(path);
    // A link put in its place since the look above has now moved instead.
    if (QFileInfo(trashPath).isSymbolicLink()) {
        QDir().rename(trashPath, path);
        return linked;
    }
    // From here path is already free; whatever cannot be deleted lies under trashPath, which is
    // why the message names that folder.
    if (!QDir(trashPath).removeRecursively())
        return QStringLiteral("Could not remove all of %1").arg(trashPath);
    return {};
}

// The temporary sits in the target's own folder because a rename works only within one file
// system.
QString FileJobs::copyFile(const QString &source, const QString &target)
{
    // A hidden name that no asset key lookup can match while the copy is in progress.
    const QString temporary = QFileInfo(target).path() + QStringLiteral("/.part-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // QFile::rename never replaces a file; the C rename does, in one step.
    if (QFile::copy(source, temporary) && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0)
        return {};
    // Reached when either the copy or the rename failed; removing a temporary that was not created
    // does no harm.
    QFile::remove(temporary);
    return QStringLiteral("Could not copy %1 to %2").arg(source, target);
}

QString FileJobs::moveFiles(const QString &fromFolder, const QString &toFolder)
{
    if (QString error = makeFolder(toFolder); !error.isEmpty())
        return error;
    const auto files = QDir(fromFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QStringList failed;
    for (const QFileInfo &file : files) {
        const QString target = toFolder + QLatin1Char('/') + file.fileName();
        // A file whose name is taken stays in fromFolder and does not count as failed.
        if (!QFileInfo::exists(target) && !QFile::rename(file.filePath(), target))
            failed.append(file.fileName());
    }
    if (failed.isEmpty())
        return {};
    return QStringLiteral("Could not move the asset files %1 to %2").arg(failed.join(QStringLiteral(", ")), toFolder);
}

QString FileJobs::copyAssetFiles(const QString &fromFolder, const QString &toFolder, const QSet<QString> &keys)
{
    if (QString error = makeFolder(toFolder); !error.isEmpty())
        return error;
    const auto files = QDir(fromFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QStringList errors;
    for (const QFileInfo &file : files) {
        // The set holds keys, not file names, so each name is turned into its key first.
        if (!keys.contains(assetKeyOfFileName(file.fileName())))
            continue;
        if (QString error = copyFile(file.filePath(), toFolder + QLatin1Char('/') + file.fileName()); !error.isEmpty())
            errors.append(error);
    }
    // With no errors the join is empty, which callers read as success.
    return errors.join(QLatin1Char('\n'));
}
