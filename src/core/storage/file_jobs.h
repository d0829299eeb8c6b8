#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// File work that runs on the writer thread. Each returns an empty text on
// success, else a message that says what failed and what was kept.
namespace FileJobs {

// Replaces the file in one step: a crash, a power cut or a full disk leaves the
// previous file, or no file when there was none; never a partial one.
QString writeAtomically(const QString &path, const QByteArray &bytes);
QString makeFolder(const QString &path);
QString moveFolder(const QString &from, const QString &to);
// Renames the folder out of the way first, so a crash never leaves half a deck.
QString removeFolder(const QString &path, const QString &trashPath);
// Removes a file, a folder with everything in it, or a symbolic link without
// following it. True when nothing is left at path.
bool removeEntry(const QString &path);
// Copies under a temporary name, then renames over any file of the same name,
// with the guarantees of writeAtomically.
QString copyFile(const QString &source, const QString &target);
// Moves every file of one assets folder into another; files already there are kept.
QString moveFiles(const QString &fromFolder, const QString &toFolder);
// Renames a file, replacing what the new name held.
QString moveFile(const QString &from, const QString &to);
// Copies the asset files whose key is one of keys.
QString copyAssetFiles(const QString &fromFolder, const QString &toFolder, const QSet<QString> &keys);

// Brings the folder's entries to disk, so a rename or a new file in it outlives a power
// cut; gives 0, else the errno.
int syncFolder(const QString &folder);

}  // namespace FileJobs
