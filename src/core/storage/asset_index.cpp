/*
 * Lists a folder's files once by asset key and later tells from the folder's path and time stamp
 * whether that list still holds.
 */
#include "core/storage/asset_index.h"

#include "core/tree/asset_keys.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// A folder changed within this time of its listing may change again without a
// visible change of its time stamp.
constexpr qint64 racyMs = 2000;

}  // namespace

AssetIndex AssetIndex::read(const QString &assetsFolder)
{
    AssetIndex index;
    index.folder_ = assetsFolder;
    const QFileInfo info(assetsFolder);
    // Taken before the listing, so a file added meanwhile leaves a newer stamp on the folder than
    // the one kept here.
    index.modified_ = info.lastModified();
    // A folder changed 1500 ms ago is still listed, but isCurrentFor then stays false and the
    // caller has to read again.
    index.trusted_ = info.exists() && index.modified_.msecsTo(QDateTime::currentDateTime()) > racyMs;
    const QString prefix = QDir(assetsFolder).absolutePath() + QLatin1Char('/');
    QDirIterator files(assetsFolder, QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        files.next();
        const QString name = files.fileName();
        const QString key = assetKeyOfFileName(name);
        // Where two files share a key, the first one met is kept.
        if (!index.files_.contains(key))
            index.files_.insert(key, prefix + name);
    }
    return index;
}

bool AssetIndex::isCurrentFor(const QString &assetsFolder) const
{
    return trusted_ && folder_ == assetsFolder && QFileInfo(assetsFolder).lastModified() == modified_;
}
