#pragma once

#include "exchange/store/sql_deck_store.h"

// Decks in SQLite, their asset bytes as files in the data folder under numbers the
// rows name (never under a name a client chose). One server owns the folder.
class SqliteDeckStore : public SqlDeckStore {
public:
    SqliteDeckStore(QSqlDatabase db, QString assetDir);

    // Removes asset files that no row names: those of uploads cut short by a crash.
    Result<bool> load() override;
    std::optional<OwnerTurn> ownerTurn(const QString &owner) override;
    Result<QByteArray> addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes) override;
    std::unique_ptr<AssetWriter> assetWriter() override;
    Lookup<AssetBody> asset(qint64 serverId, qint64 assetId) override;

protected:
    QVariant textValue(const QByteArray &utf8) const override { return QString::fromUtf8(utf8); }
    bool lockOwner(const QString &) override { return true; }

private:
    class FileWriter;
    Result<QByteArray> addWrittenAsset(qint64 serverId, const QString &filename, FileWriter &written);
    Result<bool> removeStrayFiles();
    QString filePath(const QString &file) const { return assetDir_ + QLatin1Char('/') + file; }
    // Where the asset's bytes are now.
    Lookup<QString> assetFile(qint64 serverId, qint64 assetId) const;

    QString assetDir_;
    AssetCache assetCache_;  // by asset row: this server alone changes them
};
