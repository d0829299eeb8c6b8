/*
 * Copies picked files into the deck's assets folder through the store and removes them on
 * destruction unless keep was called. It relies on the writer taking its jobs in order: the
 * removal follows the copies, and add queues a job behind each copy that finishes a promise, which
 * raises landed through a watcher.
 */
#include "gui/picked_assets.h"

#include "core/storage/save_n_load.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPromise>

PickedAssets::PickedAssets(SaveNLoad &store, std::optional<Item> topLevel, QObject *parent)
    : QObject(parent), store_(store), topLevel_(std::move(topLevel))
{
}

PickedAssets::~PickedAssets()
{
    if (kept_ || keys_.isEmpty())
        return;
    // After the copies, on the same writer; only files named with this editing's keys go.
    store_.writer().start([folder = folder_, keys = keys_] {
        QStringList failed;
        for (const QString &key : keys) {
            // A key without a file is passed over. Files that can't be removed are gathered into
            // one message, and an empty string means success.
            const QString file = SaveNLoad::findAsset(folder, key);
            if (!file.isEmpty() && !QFile::remove(file))
                failed += file;
        }
        return failed.isEmpty() ? QString() : QStringLiteral("Could not remove %1").arg(failed.join(QStringLiteral(", ")));
    });
}

void PickedAssets::add(const QString &file, const QString &key)
{
    if (!topLevel_)
        return;  // no deck: the preview shows no card either
    store_.saveAsset(file, key, *topLevel_);
    folder_ = store_.assetsFolderOf(*topLevel_);
    keys_ += key;
    auto promise = std::make_shared<QPromise<void>>();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        Q_EMIT landed();
    });
    promise->start();
    watcher->setFuture(promise->future());
    store_.writer().start([promise] {
        promise->finish();
        return QString();
    });
}
