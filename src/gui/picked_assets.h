#pragma once

#include "core/records/item.h"

#include <QObject>
#include <QStringList>

#include <optional>

class SaveNLoad;

// The pictures and sounds picked in one editing. Each is copied into the assets folder of
// the deck being edited at once, so the preview shows it before the card is stored; the
// copies go again with the editing unless the card was stored with them.
class PickedAssets : public QObject {
    Q_OBJECT
public:
    PickedAssets(SaveNLoad &store, std::optional<Item> topLevel, QObject *parent = nullptr);
    ~PickedAssets() override;

    void add(const QString &file, const QString &key);
    // The card was stored with its picks: the copies stay.
    void keep() { kept_ = true; }

Q_SIGNALS:
    // A copy is in the folder.
    void landed();

private:
    SaveNLoad &store_;
    std::optional<Item> topLevel_;
    QString folder_;
    QStringList keys_;
    bool kept_ = false;
};
