/*
 * Asks the system once what lies at a path and sorts the answer into a FileKind. An absent path is
 * Missing, while any other failure is Unreadable with the system's own message. kindName turns the
 * kind into a phrase for use inside a sentence.
 */
#include "file_kind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

FileCheck checkFile(const QByteArray &path, bool followLinks)
{
    struct stat info;
    // Link can result only from lstat; stat looks at the link's target, so a dangling link is then
    // Missing.
    const int result = followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    if (result != 0) {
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
    // The call succeeded here, so there is no errno text to give.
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
