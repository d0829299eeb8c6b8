#pragma once

#include "core/records/deck.h"
#include "core/records/deck_alias.h"
#include "core/records/result.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class SaveNLoad;
struct HttpRequest;
struct HttpResult;

// A fetched deck as added to the tree, and the published deck it came from.
struct ImportedDeck {
    DeckAlias alias;
    Item topLevel;  // the tree's item: its asset files go to this deck's own assets folder
};

// The client of the deck exchange server: publishing a stored top-level deck with
// its asset files, searching, fetching, and downloading the asset files of fetched
// decks. Requests of one operation go out one at a time, each after the previous
// answer. Detached operations report through the signals; the others through the
// callback, always after the current event.
class ExchangeClient : public QObject {
    Q_OBJECT
public:
    // Asks for the exchange's session token (GoogleSignIn::auth in the program).
    using TokenSource = std::function<void(std::function<void(const Result<QString> &)>)>;
    template<class T>
    using Callback = std::function<void(Result<T>)>;

    // base: the exchange's address without trailing slash; request paths ("/api/...") are appended.
    ExchangeClient(QUrl base, QNetworkAccessManager &network, SaveNLoad &store, TokenSource token,
                   QObject *parent = nullptr);
    ~ExchangeClient() override;

    // Publishes a top-level deck as stored: its content file after the writes already
    // started, then its asset files one by one. Ends with published() or failed().
    void exportSave(const Item &topLevel);
    // The published decks the server finds for the query, in its order; the empty query asks nothing.
    void searchByName(const QString &query, Callback<QList<DeckAlias>> done);
    // The published deck with that number, as a new deck that is not in the tree.
    void searchById(qint64 serverId, Callback<DeckPtr> done);
    // The decks, fetched one after another in order; the first failure ends it with nothing.
    void fetchDecks(const QList<DeckAlias> &aliases, Callback<QList<DeckPtr>> done);
    // Downloads each deck's asset files into its assets folder, deck after deck. A file
    // that cannot be stored (its name, its size) is skipped and counted in the outcome.
    // Ends with assetsSaved() or failed(); files already written stay.
    void saveAssets(const QList<ImportedDeck> &decks);
    // Pages of one deck's list of files followed at most; a list longer still is taken
    // for a server gone wrong.
    static constexpr int maxAssetListPages = 1000;
    // How long one request may take in all; 0, the default, scales with the answer's size cap.
    void setRequestDeadline(int ms) { deadlineMs_ = ms; }

Q_SIGNALS:
    // For a status line: "Publishing Spanish verbs: 3 of 12 files", "Imported 2 decks, 14 files".
    void progress(const QString &text);
    void published(const QString &deckName, qint64 serverId);
    void assetsSaved(int decks, int files);
    // What failed and what was kept.
    void failed(const QString &message);

private:
    struct Publication;
    struct Download;

    void publishContent(std::shared_ptr<Publication> publication);
    void uploadNext(std::shared_ptr<Publication> publication);
    void endPublication(const Publication &publication, const QString &error);
    void downloadDeck(std::shared_ptr<Download> download);
    // The deck's list of files, a page at a time; `after` is empty for the first.
    void listAssets(std::shared_ptr<Download> download, const QString &after, int page);
    void downloadNextFile(std::shared_ptr<Download> download);
    void endDownload(const Download &download, const QString &error);
    // A deck by number; failures say only what went wrong.
    void fetch(qint64 serverId, Callback<DeckPtr> done);
    void fetchNext(std::shared_ptr<QList<DeckAlias>> aliases, std::shared_ptr<QList<DeckPtr>> fetched,
                   Callback<QList<DeckPtr>> done);
    void send(HttpRequest request, std::function<void(HttpResult)> done);
    QUrl url(const QString &encodedPath) const;
    // Runs work on the store's writer thread, after the writes already started, then done on this thread.
    template<class T>
    void afterWrites(std::function<T()> work, std::function<void(T)> done);

    QUrl base_;
    QNetworkAccessManager &network_;
    SaveNLoad &store_;
    TokenSource token_;
    int deadlineMs_ = 0;
};
