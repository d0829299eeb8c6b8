#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// File work that runs on the writer thread. Each returns an empty text on
// success, else a message that says what failed and what was kept.
namespace FileJobs {

// Replaces the file in one step: a crash or a full disk leaves the previous file.
QString writeAtomically(const QString &path, const QByteArray &bytes);
QString makeFolder(const QString &path);
QString moveFolder(const QString &from, const QString &to);
// Renames the folder out of the way first, so a crash never leaves half a deck.
QString removeFolder(const QString &path, const QString &trashPath);
// Copies under a temporary name, then renames over any file of the same name.
QString copyFile(const QString &source, const QString &target);
// Moves every file of one assets folder into another; files already there are kept.
QString moveFiles(const QString &fromFolder, const QString &toFolder);
// Copies the asset files whose key is one of keys.
QString copyAssetFiles(const QString &fromFolder, const QString &toFolder, const QSet<QString> &keys);

}  // namespace FileJobs
