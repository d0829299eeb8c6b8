/*
 * Talks HTTP with a deck exchange server in chains of callbacks: a step sends a request or queues
 * work on the store's writer thread, and its callback starts the next step. Publishing goes from
 * exportSave to publishContent, then round uploadNext until the files are used up; downloading
 * goes from saveAssets to downloadDeck, listAssets and downloadNextFile, and back to downloadDeck
 * for the next deck. What such a chain knows lives in one Publication or Download held by its
 * callbacks, so two chains do not mix their counts. A chain has to finish in endPublication or
 * endDownload, because those emit the closing signal.
 */
#include "sharing/exchange_client.h"

#include "core/rules/name_rules.h"
#include "core/storage/file_jobs.h"
#include "core/storage/save_n_load.h"
#include "sharing/answer_text.h"
#include "sharing/http_call.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include <QHash>

namespace {


// Adds a plain "s" unless the count is exactly 1: counted(1, "file") gives "1 file", counted(0,
// "deck") gives "0 decks". Nouns with another plural do not fit.
QString counted(qsizetype count, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun), count == 1 ? QString() : QStringLiteral("s"));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Joins the status and the start of the body for an error message. The body is cut to 200 bytes so
// that a long error page does not fill the status line; with no readable text the outer trimmed()
// leaves the bare number, such as "404".
QString statusText(const HttpAnswer &answer)
{
    const auto text = answerText(answer.contentType, answer.body.left(200));
    return QStringLiteral("%1 %2").arg(answer.status).arg(text.ok() ? text.value().trimmed() : QString()).trimmed();
}

// Most file systems take at most 255 bytes in one name; a longer name could never be written.
bool fitsTheFileSystem(const QString &name)
{
    // Counts UTF-8 bytes, not characters: 200 letters "é" take 400 bytes and are refused, while
    // 200 letters "e" pass.
    return name.toUtf8().size() <= 255;
}

// A file name inside a multipart header: quotes and line breaks would end the header early.
QByteArray headerSafe(const QString &fileName)
{
    QByteArray bytes = fileName.toUtf8();
    // The percent sign itself is left alone, so a name that already holds "%22" goes out
    // unchanged. A file named a"b.png is sent as a%22b.png.
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

}  // namespace

// Made by exportSave and passed along by shared pointer; it goes away when the last callback
// holding it does.
struct ExchangeClient::Publication {
    QString name;
    QString contentPath;
    QStringList files;  // asset files, in listing order
    // UTF-8 bytes for the Authorization header; empty until the sign-in has answered.
    QByteArray token;
    // Taken from the server's answer to the content file, so it means something only once deckSent
    // is true. The upload addresses are built from it.
    qint64 serverId = 0;
    qsizetype next = 0;  // files sent so far
    // Files already counted in `next` that the server turned down or that could not be opened. It
    // never exceeds `next`, which keeps the sent count in endPublication from going negative.
    int refused = 0;
    bool deckSent = false;
};

// The fields assets, byId and next belong to the deck in work and are reset by downloadDeck; the
// counters below run on over all decks, since the outcome is told once for the whole import.
struct ExchangeClient::Download {
    QList<ImportedDeck> decks;
    // Index of the deck in work. It equals decks.size() only when all are done, and then there is
    // no current deck to name in a message.
    qsizetype deck = 0;
    QList<std::pair<QString, QString>> assets;  // id and file name, in listing order
    QHash<QString, qsizetype> byId;              // where each id is in `assets`
    qsizetype next = 0;
    int written = 0;
    // Files passed over, so that one bad file does not keep the others away.
    int unsafe = 0;    // names that could leave the assets folder
    int tooLong = 0;   // names no file system takes
    int tooLarge = 0;  // answers over the size cap
    int missing = 0;   // files the server did not send
};

// The network manager and the store are kept as references, so both must outlive the client's use
// of them.
ExchangeClient::ExchangeClient(QUrl base, QNetworkAccessManager &network, SaveNLoad &store, TokenSource token,
                               QObject *parent)
    : QObject(parent), base_(std::move(base)), network_(network), store_(store), token_(std::move(token))
{
}

ExchangeClient::~ExchangeClient() = default;

// All requests of this client pass through here, so that setRequestDeadline() holds for each of
// them; a deadline already set in the request is overwritten.
void ExchangeClient::send(HttpRequest request, std::function<void(HttpResult)> done)
{
    request.deadlineMs = deadlineMs_;
    sendHttp(network_, std::move(request), this, std::move(done));
}

// The path must come percent-encoded already, because it is joined as text and parsed strictly
// rather than repaired. An id "a/b" has to arrive as "a%2Fb", or it would read as two path
// segments.
QUrl ExchangeClient::url(const QString &encodedPath) const
{
    return QUrl(base_.toString(QUrl::FullyEncoded) + encodedPath, QUrl::StrictMode);
}

template<class T>
void ExchangeClient::afterWrites(std::function<T()> work, std::function<void(T)> done)
{
    // The writer waits for its jobs when it goes, so the answer can be posted through it;
    // the guard drops the answer if this client went first.
    OrderedWriter *writer = &store_.writer();
    writer->start([writer, guard = QPointer<ExchangeClient>(this), work = std::move(work), done = std::move(done)] {
        // The capture calls work() here, on the writer's thread, so the posted function carries a
        // finished result. The queued call then runs done in the event loop of the thread the
        // writer object belongs to, and the guard is looked at there, just before done is used.
        QMetaObject::invokeMethod(writer, [guard, done, result = work()] {
            if (guard)
                done(result);
        }, Qt::QueuedConnection);
        return QString();
    });
}

// Publishing

void ExchangeClient::exportSave(const Item &topLevel)
{
    auto publication = std::make_shared<Publication>();
    publication->name = topLevel.isDeck() ? topLevel.deck()->name : QString();
    const QString folder = store_.folderOf(topLevel);
    // Refusals go through later(), so that failed() is not emitted while the caller is still
    // inside exportSave.
    if (!topLevel.isDeck() || folder.isEmpty())
        return later(this, [this, publication] { endPublication(*publication, QStringLiteral("only a stored top-level deck can be published")); });
    // Checked before a token is asked for: the session token travels as a bearer header in the
    // following requests.
    if (!mayCarryCredentials(base_))
        return later(this, [this, publication, message = credentialsRefusal(base_)] { endPublication(*publication, message); });
    publication->contentPath = store_.getDeckSaveDirectory(folder) + QStringLiteral("/content.json");
    const QString assets = store_.assetsFolderOf(topLevel);
    Q_EMIT progress(QStringLiteral("Publishing %1").arg(publication->name));

    // Runs on the writer thread after the writes queued so far, so assets whose saving has already
    // started are in the list. Sorting by name fixes the upload order.
    std::function<QStringList()> list = [assets] {
        QStringList files;
        // Regular files only: no folders, no links, no hidden files (copies in progress are hidden).
        for (const QFileInfo &file : QDir(assets).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
            files.append(file.filePath());
        return files;
    };
    afterWrites(list, std::function<void(QStringList)>([this, publication](QStringList files) {
        publication->files = std::move(files);
        // The sign-in may outlast this client.
        token_([this, guard = QPointer<ExchangeClient>(this), publication](const Result<QString> &token) {
            if (!guard)
                return;
            if (!token.ok())
                return endPublication(*publication, token.error());
            publication->token = token.value().toUtf8();
            publishContent(publication);
        });
    }));
}

void ExchangeClient::publishContent(std::shared_ptr<Publication> publication)
{
    // The content is read after the sign-in, not together with the listing, so deck changes whose
    // writes were queued while the user was signing in are still published.
    std::function<Result<QByteArray>()> read = [path = publication->contentPath] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Result<QByteArray>::failure(QStringLiteral("could not read %1 (%2)").arg(path, file.errorString()));
        return Result<QByteArray>(file.readAll());
    };
    // The deck itself goes first: its answer carries the number under which the files are
    // uploaded. A failure up to this point ends the publication with no file sent.
    afterWrites(read, std::function<void(Result<QByteArray>)>([this, publication](Result<QByteArray> content) {
        if (!content.ok())
            return endPublication(*publication, content.error());
        HttpRequest request;
        request.method = "POST";
        request.url = url(QStringLiteral("/api/decks"));
        request.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer " + publication->token}};
        request.body = std::move(content.value());
        send(std::move(request), [this, publication](HttpResult answer) {
            if (!answer.ok())
                return endPublication(*publication, answer.error());
            if (!isSuccess(answer.value().status))
                return endPublication(*publication, QStringLiteral("the server refused the deck (%1)").arg(statusText(answer.value())));
            // A 2xx status alone is not enough; the body must also parse as a DeckAlias, since
            // without its serverId there is no address for the files.
            const auto json = answerJson(answer.value().contentType, answer.value().body);
            const auto alias = json.ok() ? DeckAlias::fromJson(json.value()) : Result<DeckAlias>::failure(json.error());
            if (!alias.ok())
                return endPublication(*publication, QStringLiteral("the server's answer is not a published deck (%1)").arg(alias.error()));
            publication->serverId = alias.value().serverId;
            // Set before the first upload, so that a later failure reports the deck as published
            // instead of saying that nothing was.
            publication->deckSent = true;
            uploadNext(publication);
        });
    }));
}

void ExchangeClient::uploadNext(std::shared_ptr<Publication> publication)
{
    const qsizetype total = publication->files.size();
    // Also true at once for a deck without asset files, which then ends as published.
    if (publication->next == total)
        return endPublication(*publication, {});
    Q_EMIT progress(QStringLiteral("Publishing %1: %2 of %3 files").arg(publication->name).arg(publication->next).arg(total));

    // Moves `next` past the file before the upload starts. The answer below takes that back if the
    // request itself fails.
    const QString path = publication->files[publication->next++];
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The multipart is the file's parent, so deleting the multipart deletes the file as well, and
    // the file stays open for as long as the body needs it.
    auto *file = new QFile(path, multipart);
    if (!file->open(QIODevice::ReadOnly)) {
        // Gone since the listing: skipped like a refused upload.
        delete multipart;
        ++publication->refused;
        // Goes on through later() instead of calling itself, so a long run of unreadable files
        // does not nest one call per file.
        return later(this, [this, publication] { uploadNext(publication); });
    }
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" + headerSafe(QFileInfo(path).fileName()) + '"');
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    // The part reads from the device while sending and does not own it, so the file is streamed
    // rather than loaded into memory first.
    part.setBodyDevice(file);
    multipart->append(part);

    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/api/decks/%1/assets").arg(publication->serverId));
    request.headers = {{"Authorization", "Bearer " + publication->token}};
    request.multipart = multipart;
    send(std::move(request), [this, publication](HttpResult answer) {
        // A request without an answer ends the publication, as the next one would probably fare no
        // better, while an answer with a refusing status costs just this file.
        if (!answer.ok()) {
            --publication->next;  // not sent
            return endPublication(*publication, answer.error());
        }
        if (!isSuccess(answer.value().status))
            ++publication->refused;
        uploadNext(publication);
    });
}

// Builds the closing message from the counters. With 5 files, a failure during the fourth upload
// leaves next at 3; if one of those was refused, sent is 2 and the message says "the deck and 2 of
// 5 files were published". An empty error means success, even when some files were refused.
void ExchangeClient::endPublication(const Publication &publication, const QString &error)
{
    const qsizetype total = publication.files.size();
    const qsizetype sent = publication.next - publication.refused;
    if (error.isEmpty()) {
        QString text = QStringLiteral("Published %1").arg(publication.name);
        if (publication.refused > 0)
            text += QStringLiteral("; %1 of %2 files were not accepted").arg(publication.refused).arg(total);
        Q_EMIT progress(text);
        Q_EMIT published(publication.name, publication.serverId);
        return;
    }
    const QString kept = publication.deckSent
        ? QStringLiteral("the deck and %1 of %2 files were published").arg(sent).arg(total)
        : QStringLiteral("nothing was published");
    Q_EMIT failed(QStringLiteral("Could not publish %1: %2; %3").arg(publication.name, error, kept));
}

// Searching and fetching

void ExchangeClient::searchByName(const QString &query, Callback<QList<DeckAlias>> done)
{
    // The empty query still calls done, with an empty list and after the current event, so callers
    // need no special case.
    if (query.isEmpty())
        return later(this, [done] { done(QList<DeckAlias>()); });
    HttpRequest request;
    request.url = url(QStringLiteral("/api/decks/search"));
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    request.body = query.toUtf8();
    send(std::move(request), [done](HttpResult answer) {
        using R = Result<QList<DeckAlias>>;
        if (!answer.ok())
            return done(R::failure(QStringLiteral("Search failed: ") + answer.error()));
        const auto json = answerJson(answer.value().contentType, answer.value().body);
        const auto aliases = json.ok() ? DeckAlias::listFromJson(json.value()) : R::failure(json.error());
        done(aliases.ok() ? aliases : R::failure(QStringLiteral("Search failed: the answer is not a list of decks (%1)").arg(aliases.error())));
    });
}

void ExchangeClient::searchById(qint64 serverId, Callback<DeckPtr> done)
{
    // fetch() reports the bare reason, and this adds the deck's number; fetchNext adds the deck's
    // name instead, so the two wordings do not pile up.
    fetch(serverId, [done, serverId](Result<DeckPtr> deck) {
        done(deck.ok() ? deck : Result<DeckPtr>::failure(QStringLiteral("Could not fetch deck %1: %2").arg(serverId).arg(deck.error())));
    });
}

void ExchangeClient::fetch(qint64 serverId, Callback<DeckPtr> done)
{
    HttpRequest request;
    request.url = url(QStringLiteral("/api/decks/%1").arg(serverId));
    request.headers = {{"Content-Type", "application/json"}};
    send(std::move(request), [done](HttpResult answer) {
        using R = Result<DeckPtr>;
        if (!answer.ok())
            return done(R::failure(answer.error()));
        // Conversion and parsing are chained: if the answer's text cannot be decoded, that error
        // is passed on as the reason and the parser is not run.
        const auto json = answerJson(answer.value().contentType, answer.value().body);
        const auto deck = json.ok() ? Deck::fromJson(json.value()) : R::failure(json.error());
        done(deck.ok() ? deck : R::failure(QStringLiteral("the answer is not a deck (%1)").arg(deck.error())));
    });
}

void ExchangeClient::fetchDecks(const QList<DeckAlias> &aliases, Callback<QList<DeckPtr>> done)
{
    // The list is copied into shared storage, because the caller's may be gone before the first
    // answer comes.
    fetchNext(std::make_shared<QList<DeckAlias>>(aliases), std::make_shared<QList<DeckPtr>>(), std::move(done));
}

void ExchangeClient::fetchNext(std::shared_ptr<QList<DeckAlias>> aliases, std::shared_ptr<QList<DeckPtr>> fetched,
                               Callback<QList<DeckPtr>> done)
{
    // The number of decks fetched serves as the index of the next alias, so the two lists must
    // stay in step: with 2 of 3 fetched, at(2) is the last one. An empty request matches here at
    // once and gives an empty list.
    if (fetched->size() == aliases->size())
        return later(this, [done, fetched] { done(*fetched); });
    const DeckAlias &alias = aliases->at(fetched->size());
    fetch(alias.serverId, [this, aliases, fetched, done, name = alias.name](Result<DeckPtr> deck) {
        if (!deck.ok()) {
            return done(Result<QList<DeckPtr>>::failure(
                QStringLiteral("Import failed: could not fetch %1: %2; no deck was added").arg(name, deck.error())));
        }
        // Must come before the next call, as this append is what moves the index on. On failure
        // the decks fetched so far are dropped with the shared list.
        fetched->append(deck.value());
        fetchNext(aliases, fetched, done);
    });
}

// Asset download

void ExchangeClient::saveAssets(const QList<ImportedDeck> &decks)
{
    auto download = std::make_shared<Download>();
    download->decks = decks;
    later(this, [this, download] { downloadDeck(download); });
}

// Starts the deck at index `deck`, or ends the download when that index has passed the last one.
// downloadNextFile comes back here after raising the index.
void ExchangeClient::downloadDeck(std::shared_ptr<Download> download)
{
    if (download->deck == download->decks.size())
        return endDownload(*download, {});
    download->assets.clear();
    download->byId.clear();
    download->next = 0;
    listAssets(download, {}, 1);
}

// Collects the pages into download->assets and starts the file downloads only after the last page,
// so the totals shown in the progress text are final.
void ExchangeClient::listAssets(std::shared_ptr<Download> download, const QString &after, int page)
{
    const DeckAlias &alias = download->decks[download->deck].alias;
    HttpRequest request;
    request.url = url(QStringLiteral("/api/decks/%1/assets").arg(alias.serverId)
                      + (after.isEmpty() ? QString() : QStringLiteral("?after=") + QString::fromLatin1(QUrl::toPercentEncoding(after))));
    send(std::move(request), [this, download, page](HttpResult answer) {
        if (!answer.ok())
            return endDownload(*download, answer.error());
        const auto json = answerJson(answer.value().contentType, answer.value().body);
        if (!json.ok())
            return endDownload(*download, json.error());
        const QJsonDocument document = QJsonDocument::fromJson(json.value());
        if (!document.isArray())
            return endDownload(*download, QStringLiteral("the list of files is not a JSON array"));
        // A page that is followed by another says so in its last entry.
        const QJsonArray list = document.array();
        const QJsonValue next = list.isEmpty() ? QJsonValue() : list.last().toObject().value(QLatin1String("next"));
        if (!next.isUndefined() && (!next.isString() || next.toString().isEmpty()))
            return endDownload(*download, QStringLiteral("the list of files holds an improper \"next\""));
        for (const QJsonValue element : list) {
            const QJsonValue id = element.toObject().value(QLatin1String("id"));
            const QJsonValue filename = element.toObject().value(QLatin1String("filename"));
            if (!filename.isString())
                return endDownload(*download, QStringLiteral("the list of files holds an entry without a proper \"filename\""));
            // An id that is neither text nor a whole number names nothing that can be fetched.
            const QString key = id.isString() ? id.toString()
                    : id.isDouble()                                        ? QString::number(id.toInteger())
                                                                       : QString();
            if (key.isEmpty())
                continue;
            // A repeated id, on the same or a later page, keeps its first place but takes the
            // newer name. Entries (7, a.png), (9, b.png), (7, c.png) become (7, c.png), (9,
            // b.png), so no id is fetched twice for one deck.
            if (const auto known = download->byId.constFind(key); known != download->byId.cend()) {
                download->assets[*known].second = filename.toString();
            } else {
                // The size before the append is the index the new entry is about to get; swapping
                // these two lines would store an index one too high.
                download->byId.insert(key, download->assets.size());
                download->assets.append({key, filename.toString()});
            }
        }
        if (next.isString()) {
            // Pages count from 1, so the list may have exactly maxAssetListPages pages; it fails
            // when the last allowed page still points to another. This also stops a server whose
            // pages lead round in a circle.
            if (page == maxAssetListPages) {
                return endDownload(*download, QStringLiteral("the list of files goes on past %1 pages")
                                                  .arg(maxAssetListPages));
            }
            return listAssets(download, next.toString(), page + 1);
        }
        downloadNextFile(download);
    });
}

void ExchangeClient::downloadNextFile(std::shared_ptr<Download> download)
{
    const ImportedDeck &deck = download->decks[download->deck];
    // Passes over names that cannot be stored before anything is requested for them. The names
    // come from the server and become part of a local path below, so this test has to stay ahead
    // of the download.
    for (; download->next < download->assets.size(); ++download->next) {
        const QString &name = download->assets[download->next].second;
        if (!isSafeAssetFileName(name))
            ++download->unsafe;
        else if (!fitsTheFileSystem(name))
            ++download->tooLong;
        else
            break;
    }
    if (download->next == download->assets.size()) {
        // The index must be raised before downloadDeck is called, or the same deck would be listed
        // again.
        ++download->deck;
        return downloadDeck(download);
    }
    Q_EMIT progress(QStringLiteral("Downloading the files of %1: %2 of %3")
                        .arg(deck.alias.name)
                        .arg(download->next)
                        .arg(download->assets.size()));
    const auto &[id, filename] = download->assets[download->next];
    HttpRequest request;
    request.url = url(QStringLiteral("/api/decks/%1/assets/%2").arg(deck.alias.serverId).arg(QString::fromLatin1(QUrl::toPercentEncoding(id))));
    // The name is captured as a copy, since the callback runs long after this call has returned.
    send(std::move(request), [this, download, filename](HttpResult answer) {
        // Asked before ok(), so that an answer over the cap costs this one file and does not end
        // the whole download.
        if (answer.tooLarge) {
            ++download->tooLarge;
            ++download->next;
            return downloadNextFile(download);
        }
        if (!answer.ok())
            return endDownload(*download, answer.error());
        ++download->next;
        // A refusing status is counted and passed over, unlike a request that failed altogether,
        // which ends the download above.
        if (!isSuccess(answer.value().status)) {
            ++download->missing;
            return downloadNextFile(download);
        }
        // The folder is looked up now: the deck may have been renamed or removed meanwhile.
        const QString folder = store_.assetsFolderOf(download->decks[download->deck].topLevel);
        if (folder.isEmpty())
            return endDownload(*download, QStringLiteral("the deck is no longer in the collection"));
        // Runs on the writer thread with copies of path and bytes. The folder is made first, as a
        // deck may not have one yet; an error text from either step is handed to the callback.
        std::function<QString()> write = [folder, path = folder + QLatin1Char('/') + filename, bytes = answer.value().body] {
            if (QString error = FileJobs::makeFolder(folder); !error.isEmpty())
                return error;
            return FileJobs::writeAtomically(path, bytes);
        };
        // The next file is requested once this one is on disk, so files do not gather in memory
        // faster than they can be written.
        afterWrites(write, std::function<void(QString)>([this, download](QString error) {
            if (!error.isEmpty())
                return endDownload(*download, error);
            ++download->written;
            downloadNextFile(download);
        }));
    });
}

// A non-empty error may be passed only while `deck` points at a deck, because the message takes
// its name from there. downloadDeck keeps to this by passing no error once the index has run past
// the end.
void ExchangeClient::endDownload(const Download &download, const QString &error)
{
    if (error.isEmpty()) {
        QString text = QStringLiteral("Imported %1, %2").arg(counted(download.decks.size(), "deck"), counted(download.written, "file"));
        QStringList skipped;
        if (download.unsafe > 0)
            skipped.append(QStringLiteral("%1 with a name that could leave the assets folder").arg(counted(download.unsafe, "file")));
        if (download.tooLong > 0)
            skipped.append(QStringLiteral("%1 with a name too long to store").arg(counted(download.tooLong, "file")));
        // The cap is read from a fresh HttpRequest, as the file requests leave its default in
        // place. The division drops fractions of a megabyte.
        if (download.tooLarge > 0)
            skipped.append(QStringLiteral("%1 larger than %2 MB").arg(counted(download.tooLarge, "file")).arg(HttpRequest().maxAnswerBytes / (1024 * 1024)));
        if (download.missing > 0)
            skipped.append(QStringLiteral("%1 the server did not send").arg(counted(download.missing, "file")));
        if (!skipped.isEmpty())
            text += QStringLiteral("; skipped ") + skipped.join(QStringLiteral(", "));
        Q_EMIT progress(text);
        Q_EMIT assetsSaved(int(download.decks.size()), download.written);
        return;
    }
    const QString name = download.decks[download.deck].alias.name;
    Q_EMIT failed(QStringLiteral("Could not download the files of %1: %2; kept the %3 already written")
                      .arg(name, error, counted(download.written, "file")));
}
