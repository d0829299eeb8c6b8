#include "core/storage/file_jobs.h"

#include "core/tree/asset_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden, and with a name no asset key or deck file can have; what a crash leaves
// under it is removed at the next start (see leftovers.h).
QString temporaryNameFor(const QString &target)
{
    return QFileInfo(target).path() + QStringLiteral("/.part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Returns 0 or the errno of the failed write; short writes are continued.
int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= written;
    }
    return 0;
}

QString failureText(const QString &target, const QString &source, int error)
{
    const QString kept = QFileInfo::exists(target) ? QStringLiteral("the previous file was kept")
                                                   : QStringLiteral("nothing was written");
    if (source.isEmpty())
        return QStringLiteral("Could not write %1 (%2); %3").arg(target, qt_error_string(error), kept);
    return QStringLiteral("Could not copy %1 to %2 (%3); %4").arg(source, target, qt_error_string(error), kept);
}

// Fills a temporary file beside the target, syncs it and renames it over the
// target, then syncs the folder: a full disk or a power cut leaves either the
// previous file or the complete new one. fill returns 0 or an errno.
// A write() error is only seen when it is checked on every call, which is why
// this does not go through a buffered QSaveFile.
QString replaceFile(const QString &target, const QString &source, const std::function<int(int)> &fill)
{
    const QString temporary = temporaryNameFor(target);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return failureText(target, source, errno);
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(QFile::encodeName(target).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    int error = fill(fd);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // close() can be the first to report a failed write on some file systems.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The C rename replaces the target in one step; QFile::rename never replaces.
    if (error == 0 && std::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporaryName.constData());
        return failureText(target, source, error);
    }
    if (const int folderError = FileJobs::syncFolder(QFileInfo(target).path()))
        return QStringLiteral("Wrote %1, but could not sync its folder (%2); a power cut now could undo the change")
            .arg(target, qt_error_string(folderError));
    return {};
}

}  // namespace

QString FileJobs::writeAtomically(const QString &path, const QByteArray &bytes)
{
    return replaceFile(path, QString(), [&bytes](int fd) { return writeAll(fd, bytes.constData(), bytes.size()); });
}

QString FileJobs::makeFolder(const QString &path)
{
    // The folders about to be made, so that their entries can be synced like a file's.
    QStringList made;
    for (QFileInfo folder(path); !folder.exists() && !folder.isRoot(); folder = QFileInfo(folder.path()))
        made.append(folder.absoluteFilePath());
    if (!QDir().mkpath(path))
        return QStringLiteral("Could not create the folder %1").arg(path);
    for (const QString &folder : made) {
        if (const int error = FileJobs::syncFolder(QFileInfo(folder).path()))
            return QStringLiteral("Created the folder %1, but could not sync it (%2)").arg(folder, qt_error_string(error));
    }
    return {};
}

QString FileJobs::moveFolder(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to))
        return QStringLiteral("Could not move %1 to %2: the target exists; the deck stays in %1").arg(from, to);
    if (!QDir().rename(from, to))
        return QStringLiteral("Could not move %1 to %2; the deck stays in %1").arg(from, to);
    // The rename is kept across a power cut only once the folder holding both names is synced.
    if (const int error = FileJobs::syncFolder(QFileInfo(to).path()))
        return QStringLiteral("Moved %1 to %2, but could not sync its folder (%3); a power cut now could undo the move")
            .arg(from, to, qt_error_string(error));
    return {};
}

QString FileJobs::removeFolder(const QString &path, const QString &trashPath)
{
    // Never through a link: what it leads to is not the program's to remove.
    const QString linked = QStringLiteral("Did not remove %1: it is a link, which is not followed; it was kept").arg(path);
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
    // Emptied only once the move aside is synced: a power cut must never bring back half a
    // deck under its name. What stays aside is removed at the next start.
    if (const int error = FileJobs::syncFolder(QFileInfo(path).path()))
        return QStringLiteral("Moved %1 aside to be removed, but could not sync its folder (%2); it is removed at the next start")
            .arg(path, qt_error_string(error));
    if (!removeEntry(trashPath))
        return QStringLiteral("Could not remove all of %1").arg(trashPath);
    return {};
}

bool FileJobs::removeEntry(const QString &path)
{
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return errno == ENOENT;
    // A link goes as a link: what it points to lies outside our folders. Links met
    // further down are removed as links by removeRecursively as well.
    if (S_ISDIR(entry.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QString FileJobs::copyFile(const QString &source, const QString &target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failureText(target, source, errno);
    // In slices, so a large picture or sound never sits in memory whole.
    std::vector<char> slice(256 * 1024);
    QString error = replaceFile(target, source, [in, &slice](int out) {
        while (true) {
            const ssize_t got = ::read(in, slice.data(), slice.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got < 0 ? errno : 0;
            if (const int error = writeAll(out, slice.data(), got))
                return error;
        }
    });
    ::close(in);
    return error;
}

QString FileJobs::moveFile(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return QStringLiteral("Could not rename %1 to %2 (%3)").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
}

QString FileJobs::moveFiles(const QString &fromFolder, const QString &toFolder)
{
    if (QString error = makeFolder(toFolder); !error.isEmpty())
        return error;
    const auto files = QDir(fromFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QStringList failed;
    for (const QFileInfo &file : files) {
        const QString target = toFolder + QLatin1Char('/') + file.fileName();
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
        if (!keys.contains(assetKeyOfFileName(file.fileName())))
            continue;
        if (QString error = copyFile(file.filePath(), toFolder + QLatin1Char('/') + file.fileName()); !error.isEmpty())
            errors.append(error);
    }
    return errors.join(QLatin1Char('\n'));
}

int FileJobs::syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}
