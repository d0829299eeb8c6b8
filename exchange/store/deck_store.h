#pragma once

#include "core/records/result.h"
#include "exchange/asset_body.h"
#include "exchange/lookup.h"
#include "exchange/store/database.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

class AssetFiles;

// Published decks and their assets, in the database the server was given. Every read
// is a Lookup: a database failure is told apart from nothing being there, and is
// answered as the store being unavailable, never as "not found" or "nothing used".
class DeckStore {
public:
    virtual ~DeckStore() = default;

    // Start-up's tidying: what uploads cut short by a crash left, and asset bytes no
    // asset has named for a while.
    virtual Result<bool> load() = 0;

    // Keeps the body as published; gives the deck's alias {"id", "serverId", "name",
    // "publisher"} as JSON. A deck the owner published before under the same id is
    // replaced: it keeps its serverId and assets, and is searched as the newest.
    virtual Result<QByteArray> publish(const QString &owner, const QByteArray &deckId, const QString &name,
                                       const QByteArray &body, qint64 now) = 0;

    // A turn in which the owner's quotas are checked and what they admit is stored:
    // where servers share the database, a transaction in which they take turns with
    // one account's changes. A server of its own already takes its requests in turn.
    class OwnerTurn {
    public:
        explicit OwnerTurn(std::unique_ptr<Transaction> transaction = nullptr) : transaction_(std::move(transaction)) {}
        bool commit() { return !transaction_ || transaction_->commit(); }

    private:
        std::unique_ptr<Transaction> transaction_;
    };
    virtual std::optional<OwnerTurn> ownerTurn(const QString &owner) = 0;

    // What an account keeps here: its decks, and the bytes of their bodies and assets;
    // nothing of either for an account that never published.
    struct Usage {
        qint64 decks = 0;
        qint64 bytes = 0;
    };
    virtual Lookup<Usage> usage(const QString &owner) const = 0;
    // The body size of the owner's deck with that id, when it has published one.
    virtual Lookup<qint64> publishedBytes(const QString &owner, const QByteArray &deckId) const = 0;
    // The size of the deck's asset of that name, when there is one.
    virtual Lookup<qint64> assetBytes(qint64 serverId, const QString &filename) const = 0;
    // The size of the deck's largest asset, which an upload may replace; nothing without any.
    virtual Lookup<qint64> largestAsset(qint64 serverId) const = 0;
    virtual Lookup<QByteArray> body(qint64 serverId) const = 0;
    virtual Lookup<QString> owner(qint64 serverId) const = 0;
    // A page of the deck's assets as a JSON array, those with an id above `after` in
    // the order of their ids, at most limits::assetListPage of them; when more follow,
    // the last entry's "next" holds the `after` of the next page. Nothing for an
    // unknown deck.
    virtual Lookup<QByteArray> assetList(qint64 serverId, qint64 after) const = 0;
    // The bytes of that asset of that deck, or nothing.
    virtual Lookup<AssetBody> asset(qint64 serverId, qint64 assetId) = 0;
    // A JSON array of the aliases whose name holds the query, ignoring case: exact
    // matches first, then those that begin with it, then the rest, newest first in each;
    // at most limits::searchResults of them within limits::searchAnswerBytes.
    virtual Lookup<QByteArray> search(const QString &query) const = 0;

    // Adds the asset, or replaces the bytes of one uploaded under the same name;
    // gives {"id", "filename"} as JSON once they are stored.
    virtual Result<QByteArray> addAsset(qint64 serverId, const QString &filename, QByteArrayView bytes) = 0;

    // An asset's bytes as they arrive, written out a slice at a time; what is not then
    // added as an asset is gone with the writer.
    class AssetWriter {
    public:
        virtual ~AssetWriter() = default;
        virtual bool write(QByteArrayView bytes) = 0;
        qint64 size() const { return size_; }
        // The store to check the upload's quota in, in the same turn as it is added:
        // where the bytes go to the database, the upload's own connection.
        virtual DeckStore &store() = 0;
        // As addAsset, with the bytes written.
        virtual Result<QByteArray> addAsset(qint64 serverId, const QString &filename) = 0;
        // Once the asset is added: what was written stays.
        virtual bool commit() { return true; }

    protected:
        qint64 size_ = 0;
    };
    // Nothing when there is nowhere to write, or every upload connection is taken.
    virtual std::unique_ptr<AssetWriter> assetWriter() = 0;
};

// The store of the database's kind. Asset files go to `assetDir` with SQLite; with
// PostgreSQL downloads are handed to nginx from `assetFiles`, when given.
std::unique_ptr<DeckStore> makeDeckStore(QSqlDatabase db, const QString &assetDir, AssetFiles *assetFiles = nullptr);
