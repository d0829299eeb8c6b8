#pragma once

#include <QByteArray>
#include <QString>

#include "core/records/result.h"

// What a path names, found with lstat or stat only: nothing is opened, so a named
// pipe or a device can never make the program wait.
enum class FileKind { Missing, File, Folder, Link, Pipe, Device, Socket, Unreadable };

struct FileCheck {
    FileKind kind = FileKind::Missing;
    QString error;  // why it could not be examined, for Unreadable
};

// followLinks false reports a link as a link; true reports what it leads to.
FileCheck checkFile(const QByteArray &path, bool followLinks);
// "a named pipe", "a folder", ... as a sentence names it.
QString kindName(FileKind kind);

// Opens a regular file for reading and nothing else: opening a device can act on
// it, and reading a named pipe or a device can wait forever or never end. The
// caller closes the descriptor.
Result<int> openRegularFile(const QString &path);
