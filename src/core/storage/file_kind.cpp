/*
 * Finds out what a path names from its mode bits, and opens regular files for reading.
 * openRegularFile asks checkFile first, so a pipe or device is turned down before open touches it,
 * then asks fstat about the descriptor it got. Failures come back as text that fits into a
 * caller's sentence, from strerror or from kindName.
 */
#include "core/storage/file_kind.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FileCheck checkFile(const QByteArray &path, bool followLinks)
{
    struct stat info;
    const int result = followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    if (result != 0) {
        // Only ENOENT counts as missing, which with followLinks includes a link that leads
        // nowhere. Other errors, such as EACCES for a folder that may not be searched, become
        // Unreadable with the system's reason.
        if (errno == ENOENT)
            return {FileKind::Missing, {}};
        return {FileKind::Unreadable, QString::fromLocal8Bit(std::strerror(errno))};
    }
    switch (info.st_mode & S_IFMT) {
    case S_IFREG: return {FileKind::File, {}};
    case S_IFDIR: return {FileKind::Folder, {}};
    case S_IFLNK: return {FileKind::Link, {}};
    case S_IFIFO: return {FileKind::Pipe, {}};
    case S_IFCHR:
    case S_IFBLK: return {FileKind::Device, {}};
    case S_IFSOCK: return {FileKind::Socket, {}};
    default: return {FileKind::Unreadable, QStringLiteral("of an unknown kind")};
    }
}

QString kindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing: return QStringLiteral("missing");
    case FileKind::File: return QStringLiteral("a file");
    case FileKind::Folder: return QStringLiteral("a folder");
    case FileKind::Link: return QStringLiteral("a link");
    case FileKind::Pipe: return QStringLiteral("a named pipe");
    case FileKind::Device: return QStringLiteral("a device");
    case FileKind::Socket: return QStringLiteral("a socket");
    case FileKind::Unreadable: break;
    }
    return QStringLiteral("of an unknown kind");
}

Result<int> openRegularFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const FileCheck check = checkFile(encoded, true);
    if (check.kind == FileKind::Unreadable)
        return Result<int>::failure(QStringLiteral("could not be examined (%1)").arg(check.error));
    // Missing is let through here: open then fails by itself and strerror supplies the message.
    if (check.kind != FileKind::Missing && check.kind != FileKind::File)
        return Result<int>::failure(QStringLiteral("it is %1, not a file").arg(kindName(check.kind)));
    // Non-blocking, and checked again once open, for a file swapped in the meantime.
    const int descriptor = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return Result<int>::failure(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened;
    // fstat looks at what was opened, not at the path again. A failure result carries no
    // descriptor, so it has to be closed here.
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return Result<int>::failure(QStringLiteral("it is not a file"));
    }
    return descriptor;
}
