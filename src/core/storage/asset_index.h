#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// The asset files of one folder by key, read in one pass. A viewer re-renders its
// card at every keystroke; with thousands of assets, listing the folder each time
// would cost more than the rest of the rendering, so the index is kept while the
// folder is unchanged. Usable off the UI thread.
class AssetIndex {
public:
    static AssetIndex read(const QString &assetsFolder);

    // Still what the folder holds: same folder, unmodified since it was read.
    bool isCurrentFor(const QString &assetsFolder) const;
    // The absolute path of the key's file, or "".
    QString find(const QString &key) const { return files_.value(key); }

private:
    QString folder_;
    QDateTime modified_;
    bool trusted_ = false;
    QHash<QString, QString> files_;
};
