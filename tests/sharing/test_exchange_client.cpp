// The deck exchange client: its requests and how it reads the answers, against the
// real exchange server and, for answers that server never gives, a stand-in.

#include "sharing_test.h"

#include "exchange/exchange_limits.h"
#include "sharing/answer_text.h"
#include "sharing/exchange_client.h"
#include "sharing/google_sign_in.h"
#include "sharing/http_call.h"
#include "sharing/tree_sharing.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// A token source that counts its calls.
struct FixedToken {
    // Tests compare this with 0 to prove that a refusal came before any sign-in, and with 1 to
    // prove that one token serves a whole publication.
    int calls = 0;
    // The returned function holds a pointer to this object, so the FixedToken must outlive the
    // client that was given it. The tests declare it before the client for that reason.
    ExchangeClient::TokenSource source()
    {
        // The token is handed over within the call itself, with no trip through the event loop, so
        // the count is exact as soon as the client has asked.
        return [this](auto done) {
            ++calls;
            done(QStringLiteral("t0k3n"));
        };
    }
};

// Joins method and path, as in "GET /api/decks/11/assets/1", in order of arrival. The query is a
// separate field of the request and does not appear here.
QStringList pathsOf(const QList<FakeServer::Request> &requests)
{
    QStringList paths;
    for (const auto &request : requests)
        paths.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return paths;
}

// Lists files at any depth as paths relative to the root, hidden ones too, so a stray temporary or
// dot file makes an exact comparison fail.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order; without sorting, the comparisons with fixed lists would
    // depend on the file system.
    files.sort();
    return files;
}

// Answers every request at once with a status line and headers, then sends its body
// one byte at a time, each long before a minute of silence.
class TricklingServer : public QObject {
public:
    TricklingServer()
    {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The port is known only after listen(), which is why base is built afterwards.
        tcp_.listen(QHostAddress::LocalHost, 0);
        base = QStringLiteral("http://127.0.0.1:%1").arg(tcp_.serverPort());
        connect(&tcp_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = tcp_.nextPendingConnection()) {
                // The request may arrive in pieces, and the buffer has to last from one readyRead
                // to the next. The shared pointer lets the lambda append to it without being
                // mutable.
                auto received = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
                    // Taken before the new bytes are added: true means that the request's headers
                    // were already complete and the answer has begun.
                    const bool started = received->contains("\r\n\r\n");
                    received->append(socket->readAll());
                    // Goes on only at the one call in which the blank line after the headers
                    // arrives. Later data would otherwise write a second status line and start a
                    // second timer.
                    if (started || !received->contains("\r\n\r\n"))
                        return;
                    // Promises 100000 bytes and sends the first, "[". At ten bytes a second the
                    // rest would take about 10000 s, so a client that waits for the end would wait
                    // nearly three hours. The spaces that follow are legal JSON whitespace, so the
                    // text so far is never plainly malformed.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[");
                    // The socket owns the timer, so the dripping stops when the socket is deleted
                    // after the client disconnects.
                    auto *drip = new QTimer(socket);
                    connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                    drip->start(100);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base;

private:
    QTcpServer tcp_;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data first fills the table
// of rows for the slot of the same name. The network manager is shared by all tests and outlives
// the clients they create on the stack.
class TestExchangeClient : public QObject {
    Q_OBJECT

    QNetworkAccessManager network_;

private Q_SLOTS:
    // Each row gives one answer and whether it reads as a published deck. The refused rows carry 0
    // and an empty name as fillers, which the test does not fetch.
    void deckAliasFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("serverId");
        QTest::addColumn<QString>("name");
        QTest::newRow("all three") << QByteArray(R"({"id":"u-1","serverId":7,"name":"Verbs"})") << true << qint64(7) << "Verbs";
        // This number is 2^53 + 1, the first whole number a double cannot hold: read through a
        // double it would become 9007199254740992, the id of another deck.
        QTest::newRow("id past double precision")
            << QByteArray(R"({"id":"u","serverId":9007199254740993,"name":"n"})") << true << qint64(9007199254740993) << "n";
        // The text id is required to be a string although the resulting DeckAlias is compared by
        // server id and name alone.
        QTest::newRow("id a number") << QByteArray(R"({"id":1,"serverId":7,"name":"n"})") << false << qint64(0) << "";
        QTest::newRow("id missing") << QByteArray(R"({"serverId":7,"name":"n"})") << false << qint64(0) << "";
        QTest::newRow("serverId text") << QByteArray(R"({"id":"u","serverId":"7","name":"n"})") << false << qint64(0) << "";
        // 7.0 equals 7 in value but is not written as an integer, and is refused.
        QTest::newRow("serverId with fraction") << QByteArray(R"({"id":"u","serverId":7.0,"name":"n"})") << false << qint64(0) << "";
        // This is 2^63, one more than the largest qint64, so it must be refused and not wrapped to
        // a negative id or clamped.
        QTest::newRow("serverId past 64 bits")
            << QByteArray(R"({"id":"u","serverId":9223372036854775808,"name":"n"})") << false << qint64(0) << "";
        QTest::newRow("name null") << QByteArray(R"({"id":"u","serverId":7,"name":null})") << false << qint64(0) << "";
        // The object inside is valid; the array around it is what makes the answer unacceptable.
        QTest::newRow("array") << QByteArray(R"([{"id":"u","serverId":7,"name":"n"}])") << false << qint64(0) << "";
        QTest::newRow("not JSON") << QByteArray("{") << false << qint64(0) << "";
    }

    void deckAliasFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const auto alias = DeckAlias::fromJson(json);
        QCOMPARE(alias.ok(), ok);
        // The expected values are fetched only for rows that succeed, since a refused answer has
        // no value to compare.
        if (ok) {
            QFETCH(qint64, serverId);
            QFETCH(QString, name);
            QCOMPARE(alias.value(), (DeckAlias{serverId, name}));
        } else {
            // The error is shown as part of a message elsewhere, so a refusal without words would
            // count as a failure here.
            QVERIFY(!alias.error().isEmpty());
        }
    }

    // The rows fix how the charset is chosen: one named in the content type wins; without one,
    // JSON is read as UTF-8 and anything else as Latin-1.
    void answerText_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");  // empty: unreadable
        // The same three letters in all encodings: the accented letter is C3 A9 in UTF-8 and the
        // single byte E9 in Latin-1, so a wrong choice of charset changes the text or makes it
        // unreadable.
        const QString e = QStringLiteral("\u00e9t\u00e9");
        QTest::newRow("JSON: UTF-8") << QByteArray("application/json") << QByteArray("\xC3\xA9t\xC3\xA9") << e;
        QTest::newRow("JSON in capitals") << QByteArray("Application/JSON") << QByteArray("\xC3\xA9t\xC3\xA9") << e;
        QTest::newRow("text: Latin-1") << QByteArray("text/plain") << QByteArray("\xE9t\xE9") << e;
        QTest::newRow("no type: Latin-1") << QByteArray() << QByteArray("\xE9t\xE9") << e;
        // A named charset overrides the UTF-8 default of JSON; as UTF-8 these bytes would be
        // invalid.
        QTest::newRow("JSON named Latin-1") << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("\xE9t\xE9") << e;
        QTest::newRow("quoted charset") << QByteArray("text/plain; charset=\"utf-8\"") << QByteArray("\xC3\xA9t\xC3\xA9") << e;
        // The length 6 must be given: without it QByteArray would stop at the first zero byte and
        // hold E9 alone.
        QTest::newRow("UTF-16LE") << QByteArray("application/json;charset=utf-16le") << QByteArray("\xE9\0t\0\xE9\0", 6) << e;
        // The body is plain ASCII and would read well under many charsets, yet an unknown name
        // fails instead of falling back to a guess.
        QTest::newRow("unknown charset") << QByteArray("text/plain; charset=x-unheard-of") << QByteArray("abc") << QString();
        // In UTF-8 the byte E9 opens a sequence of three, and "t" cannot continue it. The bytes
        // are refused, not retried as Latin-1.
        QTest::newRow("JSON not UTF-8") << QByteArray("application/json") << QByteArray("\xE9t\xE9") << QString();
    }

    void answerText()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // The leading :: is needed because this slot has the same name as the function under test
        // and hides it.
        const auto decoded = ::answerText(contentType, body);
        // An empty expected text means that decoding must fail, so this table cannot hold a row
        // that decodes to an empty text.
        QCOMPARE(decoded.ok(), !text.isEmpty());
        if (decoded.ok())
            QCOMPARE(decoded.value(), text);
    }

    // Plain http is allowed for the machine itself and refused for other hosts.
    void credentialsStayOffPlainHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://exchange.example/api" << true;
        QTest::newRow("loopback") << "http://127.0.0.1:8765" << true;
        QTest::newRow("localhost") << "http://localhost:8765" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8765" << true;
        QTest::newRow("plain http elsewhere") << "http://exchange.example" << false;
        // The host merely begins with the loopback address; it is a name under exchange.example. A
        // test by prefix would let it through, so the host has to be compared as a whole.
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.exchange.example" << false;
        // The host is loopback, but the scheme is neither http nor https, and that alone refuses
        // it.
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << false;
    }

    void credentialsStayOffPlainHttp()
    {
        // Two checks share the table: the rule by itself, then the client's use of the rule when
        // it publishes.
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(mayCarryCredentials(QUrl(url)), allowed);

        // The publication stops before it asks for a token.
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const Item deck = collection.addDeck(QStringLiteral("d"), {}, sources.path());
        FixedToken token;
        ExchangeClient client(QUrl(url), network_, collection.store, token.source());
        QSignalSpy failed(&client, &ExchangeClient::failed);
        client.exportSave(deck);
        // For allowed addresses the test ends here without waiting for the publication, whose
        // outcome would depend on what answers at that address.
        if (!allowed) {
            // The refusal is awaited through the event loop, so the test holds whether the signal
            // comes at once or later.
            QTRY_COMPARE(failed.count(), 1);
            // The message has to name https, so that the user learns what kind of address is
            // needed.
            QVERIFY(failed.first().first().toString().contains(QLatin1String("https")));
            QCOMPARE(token.calls, 0);
        }
    }

    // Each row plays the server's side of one publication: the answer to the deck, then one status
    // for each upload. The last two columns say which files were sent and how the closing message
    // ends.
    void publishRequests_data()
    {
        QTest::addColumn<int>("deckStatus");
        QTest::addColumn<QByteArray>("deckAnswer");
        QTest::addColumn<QList<int>>("uploadStatuses");  // 0: the connection drops
        QTest::addColumn<bool>("assetsFolder");
        QTest::addColumn<QStringList>("uploads");  // the files that reached the server
        // Only the end is compared, so a row can leave out wording that differs between systems,
        // such as the text of a network error.
        QTest::addColumn<QString>("ending");  // of the last status text

        const QByteArray alias(R"({"id":"x","serverId":7,"name":"Spanish verbs"})");
        const QStringList both{"cat.png", "dog.wav"};
        // The server id 7 in this answer is what later makes the upload path /api/decks/7/assets.
        QTest::newRow("201 leads to the uploads") << 201 << alias << QList<int>{200, 200} << true << both << "Published Spanish verbs";
        // The status and the server's own words both appear in the message, and no upload follows
        // a refused deck.
        QTest::newRow("400 leads to none") << 400 << QByteArray("not a deck") << QList<int>{} << true << QStringList()
                                           << "the server refused the deck (400 not a deck); nothing was published";
        // A refusal concerns one file, so the second is still sent and the deck counts as
        // published with a remark.
        QTest::newRow("a refused upload, the next goes") << 200 << alias << QList<int>{500, 200} << true << both
                                                          << "Published Spanish verbs; 1 of 2 files were not accepted";
        // Unlike a refusal, a lost connection ends the publication: dog.wav is not tried, and the
        // message says how far it came.
        QTest::newRow("connection lost in an upload") << 200 << alias << QList<int>{0} << true << QStringList{"cat.png"}
                                                       << "; the deck and 0 of 2 files were published";
        // The status is a success, but the server id is text. Without a usable id there is no
        // address for the uploads, so this counts as a failure.
        QTest::newRow("answer not a published deck") << 200 << QByteArray(R"({"id":"x","serverId":"7","name":"n"})")
                                                      << QList<int>{} << true << QStringList() << "; nothing was published";
        // A deck without an assets folder is a normal case: it publishes with no uploads and no
        // complaint.
        QTest::newRow("no assets folder") << 200 << alias << QList<int>{} << false << QStringList() << "Published Spanish verbs";
    }

    void publishRequests()
    {
        QFETCH(int, deckStatus);
        QFETCH(QByteArray, deckAnswer);
        QFETCH(QList<int>, uploadStatuses);
        QFETCH(bool, assetsFolder);
        QFETCH(QStringList, uploads);
        QFETCH(QString, ending);

        QTemporaryDir home, sources;
        Collection collection(home.path());
        const Item deck = collection.addDeck(QStringLiteral("Spanish verbs"),
                                             {{QStringLiteral("cat.png"), "cat bytes"}, {QStringLiteral("dog.wav"), "dog bytes"}},
                                             sources.path());
        // The folder is removed after the deck is stored, so the content file stays and the files
        // alone are missing.
        if (!assetsFolder)
            QVERIFY(QDir(collection.store.assetsFolderOf(deck)).removeRecursively());
        FakeServer server;
        // Called for each request. Uploads pick their status by position: with the deck request
        // and the current upload both counted, the first upload sees a size of 2 and takes index
        // 0. Past the end of the list the last status repeats, and an empty list means 200.
        server.answer = [&](const FakeServer::Request &request) {
            if (request.path == QLatin1String("/api/decks"))
                return FakeServer::Answer{deckStatus, deckAnswer};
            // A dropped connection stays dropped: the network layer may send the request again.
            const int status = uploadStatuses.value(server.requests.size() - 2, uploadStatuses.isEmpty() ? 200 : uploadStatuses.last());
            // The last field asks for the connection to be dropped and is set when the status is
            // 0.
            return FakeServer::Answer{status, "{}", "application/json", status == 0};
        };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        QSignalSpy progress(&client, &ExchangeClient::progress);
        QSignalSpy published(&client, &ExchangeClient::published);
        QSignalSpy failed(&client, &ExchangeClient::failed);

        client.exportSave(deck);
        // Waits for the sum of both signals, so a publication that ends the wrong way is reported
        // at once by the checks below and not by a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(published.count() + failed.count(), 1, 20000);
        // A failure carries its closing text in the failed signal; a success leaves it as the last
        // progress text.
        const QString last = failed.isEmpty() ? progress.last().first().toString() : failed.first().first().toString();
        QVERIFY2(last.endsWith(ending), qPrintable(last));
        // The token is asked for once and reused for the uploads, even after one was refused.
        QCOMPARE(token.calls, 1);

        const QString folder = collection.store.getDeckSaveDirectory(collection.store.folderOf(deck));
        const FakeServer::Request &sent = server.requests[0];
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer t0k3n"));
        // The body must be the stored content file byte for byte; a deck written out anew could
        // differ from what is on disk.
        QCOMPARE(sent.body, readFile(folder + QStringLiteral("/content.json")));
        // Each file in one part "file" under its stored name, in listing order.
        QStringList reached;
        // Request 0 was the deck; the rest are uploads, of which there may be none.
        for (qsizetype i = 1; i < server.requests.size(); ++i) {
            const FakeServer::Request &upload = server.requests[i];
            // The 7 comes from the server's answer, not from anything stored in the collection.
            QCOMPARE(upload.method + ' ' + upload.path.toLatin1(), QByteArray("POST /api/decks/7/assets"));
            QCOMPARE(upload.headers.value("authorization"), QByteArray("Bearer t0k3n"));
            QVERIFY(upload.headers.value("content-type").startsWith("multipart/form-data; boundary="));
            // The file is recognised by its content, not by its position, because a resent request
            // would shift the positions. The deck was built with cat.png first and dog.wav second,
            // hence keys 1 and 2.
            const qsizetype n = upload.body.contains("dog bytes") ? 2 : 1;
            const QString file = n == 1 ? QStringLiteral("cat.png") : QStringLiteral("dog.wav");
            // A stored name is the asset key, a dash and the original name. The receiving side
            // finds a file by that key, so it must travel unchanged.
            const QByteArray storedName = (assetKey(int(n)) + QLatin1Char('-') + file).toUtf8();
            QVERIFY(upload.body.contains("Content-Disposition: form-data; name=\"file\"; filename=\"" + storedName + "\"\r\n"));
            QVERIFY(upload.body.contains("Content-Type: application/octet-stream\r\n"));
            // Both "cat bytes" and "dog bytes" are 9 bytes long, so one check serves for either
            // file.
            QVERIFY(upload.body.contains("Content-Length: 9\r\n"));
            // The blank line ends the headers of the part, and the line break with two dashes
            // begins the boundary. Together they show that nothing was added before or after the
            // bytes.
            QVERIFY(upload.body.contains("\r\n\r\n" + file.left(3).toLatin1() + " bytes\r\n--"));
            // The same file twice in a row is counted once, since the network layer may resend a
            // request whose connection was dropped.
            if (reached.isEmpty() || reached.last() != file)
                reached.append(file);
        }
        // Compares the order as well as the set of files.
        QCOMPARE(reached, uploads);
    }

    // Only a deck at the top of the tree can be published; the rows name three ids that are not
    // one.
    void exportRefuses_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("card") << "card";
        QTest::newRow("deck inside a deck") << "subdeck";
        QTest::newRow("no such item") << "missing";
    }

    void exportRefuses()
    {
        QFETCH(QString, what);
        QTemporaryDir home, sources;
        Collection collection(home.path());
        // One file gives the deck one card. The inner deck is added after it, so the card is at
        // the front of the list and the inner deck at the back.
        const Item top = collection.addDeck(QStringLiteral("top"), {{QStringLiteral("a.png"), "a"}}, sources.path());
        collection.tree.tryAddSubdeck(Deck(QStringLiteral("inner")), top.uniqueId());
        const ItemList &list = *top.deck()->list;
        // A freshly generated id belongs to no item in the tree, which gives the "missing" case.
        const ItemId id = what == QLatin1String("card") ? list.front().uniqueId()
            : what == QLatin1String("subdeck")          ? list.back().uniqueId()
                                                        : ItemId::generate();
        FixedToken token;
        ExchangeClient client(QUrl(QStringLiteral("http://127.0.0.1:1")), network_, collection.store, token.source());
        QSignalSpy failed(&client, &ExchangeClient::failed);
        // The refusal comes back as the return value. It is not also announced by the failed
        // signal, as the count below confirms, or the user could be told twice.
        const auto started = exportDeck(collection.tree, client, id);
        QVERIFY(!started.ok());
        QVERIFY(!started.error().isEmpty());
        QCoreApplication::processEvents();  // nothing queued may start a sign-in either
        QCOMPARE(token.calls, 0);
        QCOMPARE(failed.count(), 0);
    }

    // Rows pair an answer with the names expected from it. A search that sends nothing has 0
    // requests and succeeds with an empty list, whereas one request with no names stands for a
    // failure.
    void searchByName_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("names");  // empty with requests 1: the search fails
        QTest::addColumn<int>("requests");
        // The server ids run 3, then 1, so a client that sorted the results by id would be caught.
        const QByteArray list(R"([{"id":"a","serverId":3,"name":"Verbes"},{"id":"b","serverId":1,"name":"Verbs"}])");
        QTest::newRow("empty query sends nothing") << "" << QByteArray() << QByteArray() << QStringList() << 0;
        QTest::newRow("in the server's order") << "v\u00e9rb" << QByteArray("application/json") << list
                                               << QStringList{"Verbes", "Verbs"} << 1;
        // The type is not JSON and names no charset, so E9 is read as Latin-1, although the
        // content is a JSON list.
        QTest::newRow("Latin-1 without a charset") << "v" << QByteArray("text/plain")
                                                   << QByteArray("[{\"id\":\"a\",\"serverId\":3,\"name\":\"V\xE9rbes\"}]")
                                                   << QStringList{"V\u00e9rbes"} << 1;
        // A single malformed entry fails the whole search; it is not silently left out.
        QTest::newRow("an id that is a number") << "v" << QByteArray("application/json")
                                                << QByteArray(R"([{"id":1,"serverId":3,"name":"x"}])") << QStringList() << 1;
        // The object would be a valid entry, but the answer must be a list even for one result.
        QTest::newRow("not a list") << "v" << QByteArray("application/json")
                                    << QByteArray(R"({"id":"a","serverId":3,"name":"x"})") << QStringList() << 1;
    }

    void searchByName()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, names);
        QFETCH(int, requests);

        QTemporaryDir home;
        Collection collection(home.path());
        FakeServer server;
        // Answers any path alike; the path and method are checked from the recorded requests
        // afterwards.
        server.answer = [&](const FakeServer::Request &) { return FakeServer::Answer{200, answer, contentType}; };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        Outcome<QList<DeckAlias>> outcome;
        client.searchByName(query, outcome.callback());
        // Also waits in the row with an empty query: the callback must be called even though
        // nothing is sent.
        QTRY_VERIFY(outcome.result.has_value());

        QCOMPARE(server.requests.size(), requests);
        // Derives the expected outcome from two columns: a request was made, yet no names are
        // expected.
        const bool fails = requests == 1 && names.isEmpty();
        QCOMPARE(outcome.result->ok(), !fails);
        if (fails) {
            QVERIFY(outcome.result->error().startsWith(QLatin1String("Search failed: ")));
        } else {
            QStringList found;
            for (const DeckAlias &alias : outcome.result->value())
                found.append(alias.name);
            QCOMPARE(found, names);
        }
        if (requests == 1) {
            QCOMPARE(pathsOf(server.requests), QStringList{QStringLiteral("GET /api/decks/search")});
            QCOMPARE(server.requests[0].headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
            // The query travels in the body of a GET request, as UTF-8, and not in the address.
            QCOMPARE(server.requests[0].body, query.toUtf8());
        }
    }

    // Publish, find, fetch and import with the real server: the imported deck's placeholders find their files.
    void publishSearchFetchImport()
    {
        // The real server runs as a process of its own, so the test covers both sides of the
        // protocol and the sign-in.
        ExchangeProcess exchange;
        QVERIFY(exchange.start());
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const QString name = QStringLiteral("Spanish verbs");
        collection.addDeck(name, {{QStringLiteral("cat.png"), "cat bytes"}, {QStringLiteral("dog.wav"), "dog bytes"}},
                           sources.path());
        // Read back from the tree, where the deck just added is the last; the checks below compare
        // against this item.
        const Item published = collection.tree.tree->list->back();

        Browser browser(network_);
        GoogleSignIn signIn(exchange.config(), network_, browser.launcher());
        // Here the token comes from a real sign-in. The lambda refers to signIn, which therefore
        // has to be declared before the client and outlive it.
        ExchangeClient client(exchange.config().exchangeBase, network_, collection.store,
                              [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy failed(&client, &ExchangeClient::failed);
        QSignalSpy progress(&client, &ExchangeClient::progress);
        QVERIFY(exportDeck(collection.tree, client, published.uniqueId()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 1, 20000);
        // The second argument of the published signal is the id the server gave the deck; the
        // search, fetch and import below all use it.
        const qint64 serverId = publishedSpy.first().at(1).toLongLong();

        Outcome<QList<DeckAlias>> found;
        // The query is in lower case and the name begins with a capital, so the server's search
        // has to ignore case.
        client.searchByName(QStringLiteral("spanish"), found.callback());
        QTRY_VERIFY(found.result.has_value());
        QVERIFY(found.result->value().contains(DeckAlias{serverId, name}));

        Outcome<QList<DeckPtr>> missing;
        // The second id lies 1000 past the one just given out, so the server has no such deck. One
        // missing deck fails the whole fetch, and the error names it.
        client.fetchDecks({DeckAlias{serverId, name}, DeckAlias{serverId + 1000, QStringLiteral("gone")}}, missing.callback());
        QTRY_VERIFY(missing.result.has_value());
        QVERIFY(missing.result->error().startsWith(QLatin1String("Import failed: could not fetch gone: ")));

        Outcome<QList<DeckPtr>> fetched;
        client.fetchDecks({DeckAlias{serverId, name}}, fetched.callback());
        QTRY_VERIFY(fetched.result.has_value());
        const DeckPtr deck = fetched.result->value().at(0);
        QCOMPARE(deck->name, name);
        QCOMPARE(deck->list->size(), size_t(2));
        // The front text holds the placeholder for the file. If it came back changed, the imported
        // card could not find its picture.
        QCOMPARE(deck->list->at(0).card()->front, published.deck()->list->at(0).card()->front);

        // The deck is added to the tree before its files are fetched, because saveAssets needs the
        // item to know which folder to write to.
        const Item imported = addFetchedDeck(collection.tree, *deck);
        QVERIFY(imported.object() != published.object());
        client.saveAssets({ImportedDeck{DeckAlias{serverId, name}, imported}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(progress.last().first().toString(), QStringLiteral("Imported 1 deck, 2 files"));
        // The import's own folder, apart from the published deck's, holds the files its placeholders name.
        QVERIFY(collection.store.folderOf(imported) != collection.store.folderOf(published));
        // The two files are looked up in two ways, through the store's path for an item and by
        // searching the folder for a key, and both must lead to the right bytes.
        QCOMPARE(readFile(collection.store.getLocalPath(assetKey(1), imported)), QByteArray("cat bytes"));
        QCOMPARE(readFile(SaveNLoad::findAsset(collection.store.assetsFolderOf(imported), assetKey(2))), QByteArray("dog bytes"));

        // The same deck twice more: beside the deck it came from and the first import,
        // every item has an identifier of its own, so an edit acts on one deck only.
        Outcome<QList<DeckPtr>> twice;
        client.fetchDecks({DeckAlias{serverId, name}, DeckAlias{serverId, name}}, twice.callback());
        QTRY_VERIFY(twice.result.has_value());
        const Item second = addFetchedDeck(collection.tree, *twice.result->value().at(0));
        const Item third = addFetchedDeck(collection.tree, *twice.result->value().at(1));
        QList<ItemId> ids;
        for (const Item &top : *collection.tree.tree->list) {
            ids.append(top.uniqueId());
            for (const Item &card : *top.deck()->list)
                ids.append(card.uniqueId());
        }
        // Four decks are in the tree: the published one and three imports. Each counts itself and
        // its two cards, so 4 * 3 = 12 ids.
        QCOMPARE(ids.size(), 4 * 3);
        // A set drops duplicates, so equal sizes mean that no id occurs twice.
        QCOMPARE(QSet<ItemId>(ids.begin(), ids.end()).size(), ids.size());
        // Taken before the deletion, so that the third deck can be compared as a whole and not
        // just by its number of cards.
        const QByteArray thirdBefore = third.toJson();
        // Deletes by id across the whole tree. If the second deck shared ids with another, the
        // wrong card could go, which the sizes below would show.
        collection.tree.tryDeleteWhole(second.deck()->list->at(0).uniqueId());
        QCOMPARE(second.deck()->list->size(), size_t(1));
        QCOMPARE(imported.deck()->list->size(), size_t(2));
        QCOMPARE(published.deck()->list->size(), size_t(2));
        QCOMPARE(third.toJson(), thirdBefore);
        QCOMPARE(third.deck()->list->at(0).card()->front, published.deck()->list->at(0).card()->front);
        QVERIFY(exchange.stop());
    }

    // A deck with more files than one page of the server's list: every file comes.
    void filesOverSeveralPages()
    {
        ExchangeProcess exchange;
        QVERIFY(exchange.start());
        QTemporaryDir home, sources;
        Collection collection(home.path());
        QList<std::pair<QString, QByteArray>> files;
        // Two more files than fit on a page, so the second page is needed and holds more than one
        // entry. Each file contains its own number, which makes a mix-up between files visible.
        for (int i = 1; i <= limits::assetListPage + 2; ++i)
            files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i)});
        collection.addDeck(QStringLiteral("many"), files, sources.path());
        const Item published = collection.tree.tree->list->back();
        Browser browser(network_);
        GoogleSignIn signIn(exchange.config(), network_, browser.launcher());
        ExchangeClient client(exchange.config().exchangeBase, network_, collection.store,
                              [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy failed(&client, &ExchangeClient::failed);
        QVERIFY(exportDeck(collection.tree, client, published.uniqueId()).ok());
        // The files go up in separate requests, more than a page of them, hence the longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 1, 60000);
        const qint64 serverId = publishedSpy.first().at(1).toLongLong();

        // The deck is copied from the published one without a fetch, since this test is about the
        // files alone.
        const Item imported = addFetchedDeck(collection.tree, *published.deck());
        client.saveAssets({ImportedDeck{DeckAlias{serverId, QStringLiteral("many")}, imported}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QCOMPARE(failed.count(), 0);
        // The second argument of assetsSaved is the number of files, here all of them from both
        // pages.
        QCOMPARE(saved.first().at(1).toInt(), files.size());
        const QString folder = collection.store.assetsFolderOf(imported);
        // The last file can only have come from the second page.
        QCOMPARE(readFile(SaveNLoad::findAsset(folder, assetKey(limits::assetListPage + 2))),
                 QByteArray::number(limits::assetListPage + 2));
        QVERIFY(exchange.stop());
    }

    // A list that never ends is given up after a bound, with what was written kept.
    void endlessListOfFilesEnds()
    {
        QTemporaryDir root;
        Collection collection(root.path() + QStringLiteral("/home"));
        const Item deck = collection.addDeck(QStringLiteral("first"), {}, root.path());
        FakeServer server;
        server.answer = [](const FakeServer::Request &request) {
            // The first request has no query and is pointed to "1"; later ones are pointed to "2"
            // again and again, so each page announces another. The name "a.png" carries no asset
            // key, so it leads to no download.
            const QJsonObject entry{{"id", "1"}, {"filename", "a.png"}, {"next", request.query.isEmpty() ? "1" : "2"}};
            return FakeServer::Answer{200, QJsonDocument(QJsonArray{entry}).toJson()};
        };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        QSignalSpy failed(&client, &ExchangeClient::failed);
        client.saveAssets({{DeckAlias{11, QStringLiteral("first")}, deck}});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        QVERIFY2(failed.first().first().toString().contains(
                     QStringLiteral("goes on past %1 pages").arg(ExchangeClient::maxAssetListPages)),
                 qPrintable(failed.first().first().toString()));
        // Exactly the allowed number of pages was requested. Since file requests would count too,
        // this also shows that none was made.
        QCOMPARE(server.requests.size(), ExchangeClient::maxAssetListPages);
        // The "next" value of one page comes back as the "after" parameter of the request for the
        // following page.
        QCOMPARE(server.requests[1].query, QStringLiteral("after=1"));
    }

    // The limit is 255 bytes for the whole stored name. The asset key and the dash take 33 of
    // them, which leaves 222 for the base.
    void assetNames_data()
    {
        QTest::addColumn<QString>("base");     // after the asset key and "-"
        QTest::addColumn<QString>("skipped");  // empty: the file is written under its name
        const QString unsafe = QStringLiteral("1 file with a name that could leave the assets folder");
        const QString tooLong = QStringLiteral("1 file with a name too long to store");
        QTest::newRow("plain") << "cat.png" << "";
        QTest::newRow("accents and spaces") << "caf\u00e9 na\u00efve.png" << "";
        QTest::newRow("255 bytes") << QString(255 - 33, u'a') << "";
        // 111 letters of two bytes make 222, and with the 33 in front exactly 255.
        QTest::newRow("255 bytes of two-byte letters") << QString(111, u'\u00e9') << "";
        // 223 + 33 = 256, one byte too many.
        QTest::newRow("256 bytes") << QString(256 - 33, u'a') << tooLong;
        // 112 letters make 224 bytes, so the name has 257 bytes but only 145 characters. Counting
        // characters would let it pass.
        QTest::newRow("over 255 bytes in UTF-8 only") << QString(112, u'\u00e9') << tooLong;
        QTest::newRow("slash") << "a/b.png" << unsafe;
        QTest::newRow("backslash") << "a\\b.png" << unsafe;
        QTest::newRow("parent folder") << "../b.png" << unsafe;
        QTest::newRow("newline") << "a\nb.png" << unsafe;
        QTest::newRow("carriage return") << "a\rb.png" << unsafe;
        QTest::newRow("tab") << "a\tb.png" << unsafe;
        // An escape sequence that clears the screen in many terminals when the name is printed.
        QTest::newRow("escape") << "a\x1b[2Jb.png" << unsafe;
        // The literal is split because a hex escape takes as many hex digits as follow: in one
        // piece, "b" would be read as part of the escape.
        QTest::newRow("delete") << "a\x7f" "b.png" << unsafe;
        QTest::newRow("C1 next line") << "a\u0085b.png" << unsafe;
        QTest::newRow("C1 control sequence") << "a\u009bb.png" << unsafe;
        QTest::newRow("line separator") << "a\u2028b.png" << unsafe;
        // The override makes the rest display backwards, so a name that ends in "gnp.exe" appears
        // to end in "exe.png".
        QTest::newRow("right-to-left override") << "a\u202egnp.exe" << unsafe;
        QTest::newRow("zero width space") << "a\u200bb.png" << unsafe;
        // This and the following rows use characters that look like a slash or backslash but are
        // none to the file system. They are refused all the same, since a reader or a later
        // conversion could take them for separators.
        QTest::newRow("division slash") << "a\u2215b.png" << unsafe;
        QTest::newRow("fraction slash") << "a\u2044b.png" << unsafe;
        QTest::newRow("fullwidth solidus") << "a\uff0fb.png" << unsafe;
        QTest::newRow("big solidus") << "a\u29f8b.png" << unsafe;
        QTest::newRow("box drawing diagonal") << "a\u2571b.png" << unsafe;
        QTest::newRow("fullwidth reverse solidus") << "a\uff3cb.png" << unsafe;
    }

    // A listed name is written as it is, or skipped and counted; nothing lands outside the folder.
    void assetNames()
    {
        QFETCH(QString, base);
        QFETCH(QString, skipped);
        QTemporaryDir root;
        // The collection lives one level below the root, so a file that climbed out of it would
        // still lie under the root, where filesUnder sees it.
        Collection collection(root.path() + QStringLiteral("/home"));
        const Item deck = collection.addDeck(QStringLiteral("first"), {}, root.path());
        const QString name = assetKey(1) + QLatin1Char('-') + base;
        FakeServer server;
        // Serves a list with one entry, and plain bytes for any other path.
        server.answer = [&](const FakeServer::Request &request) {
            if (request.path == QLatin1String("/api/decks/11/assets"))
                return FakeServer::Answer{200, QJsonDocument(QJsonArray{QJsonObject{{"id", "1"}, {"filename", name}}}).toJson()};
            return FakeServer::Answer{200, "bytes", "application/octet-stream"};
        };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy progress(&client, &ExchangeClient::progress);
        client.saveAssets({{DeckAlias{11, QStringLiteral("first")}, deck}});
        // The import is expected to end with assetsSaved in both cases: a skipped file is reported
        // in the text and is no failure.
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);

        const QString assets = collection.store.assetsFolderOf(deck);
        if (skipped.isEmpty()) {
            QCOMPARE(progress.last().first().toString(), QStringLiteral("Imported 1 deck, 1 file"));
            QCOMPARE(readFile(assets + QLatin1Char('/') + name), QByteArray("bytes"));
            // The file is requested by its id; its listed name is used only for storing it.
            QCOMPARE(pathsOf(server.requests), (QStringList{"GET /api/decks/11/assets", "GET /api/decks/11/assets/1"}));
        } else {
            QCOMPARE(progress.last().first().toString(), QStringLiteral("Imported 1 deck, 0 files; skipped ") + skipped);
            // The name is judged from the list, before any download, so a refused file costs no
            // request.
            QCOMPARE(pathsOf(server.requests), QStringList{"GET /api/decks/11/assets"});
            // The deck's content file and the order of the decks, nothing else.
            const QString saves = QStringLiteral("home/") + QDir(collection.store.getSavesDirectory()).dirName();
            // The complete list of files under the root, so a file written under an altered name
            // would show up as well.
            QCOMPARE(filesUnder(root.path()), (QStringList{saves + QLatin1Char('/') + collection.store.folderOf(deck)
                                                               + QStringLiteral("/content.json"),
                                                           saves + QStringLiteral("/order.json")}));
        }
    }

    // The bad file has key 2 and stands between two good ones, so the rows show that the import
    // goes on after it and does not merely keep what came before.
    void oneBadFileIsSkipped_data()
    {
        QTest::addColumn<QString>("badName");
        QTest::addColumn<int>("badStatus");
        QTest::addColumn<qint64>("badSize");
        QTest::addColumn<QString>("skipped");
        const QString key = assetKey(2) + QLatin1Char('-');
        // 300 letters and the 33 bytes in front make 333, well past 255.
        QTest::newRow("name too long to store") << key + QString(300, u'n') << 200 << qint64(5)
                                                << "1 file with a name too long to store";
        // 64 * 1024 * 1024 + 1 = 67108865 bytes, one more than the cap allows.
        QTest::newRow("larger than the cap") << key + QStringLiteral("huge.wav") << 200 << qint64(64 * 1024 * 1024 + 1)
                                             << "1 file larger than 64 MB";
        QTest::newRow("look-alike slash") << key + QStringLiteral("a\u2215x") << 200 << qint64(5)
                                          << "1 file with a name that could leave the assets folder";
        QTest::newRow("not sent") << key + QStringLiteral("gone.png") << 404 << qint64(5) << "1 file the server did not send";
    }

    // A file that cannot be stored is passed over: the rest of its deck and the later decks arrive.
    void oneBadFileIsSkipped()
    {
        QFETCH(QString, badName);
        QFETCH(int, badStatus);
        QFETCH(qint64, badSize);
        QFETCH(QString, skipped);
        QTemporaryDir root;
        Collection collection(root.path() + QStringLiteral("/home"));
        const Item first = collection.addDeck(QStringLiteral("first"), {}, root.path());
        const Item second = collection.addDeck(QStringLiteral("second"), {}, root.path());
        // Builds a list answer from pairs of id and name, with the ids as strings.
        const auto listed = [](const QList<std::pair<int, QString>> &files) {
            QJsonArray list;
            for (const auto &[id, name] : files)
                list.append(QJsonObject{{"id", QString::number(id)}, {"filename", name}});
            return QJsonDocument(list).toJson();
        };
        const QString cat = assetKey(1) + QStringLiteral("-cat.png"), dog = assetKey(3) + QStringLiteral("-dog.wav");
        const QString owl = assetKey(1) + QStringLiteral("-owl.png"), eel = assetKey(2) + QStringLiteral("-eel.png");
        FakeServer server;
        server.answer = [&](const FakeServer::Request &request) {
            if (request.path == QLatin1String("/api/decks/11/assets"))
                return FakeServer::Answer{200, listed({{1, cat}, {2, badName}, {3, dog}})};
            if (request.path == QLatin1String("/api/decks/12/assets"))
                return FakeServer::Answer{200, listed({{1, owl}, {2, eel}})};
            if (request.path == QLatin1String("/api/decks/11/assets/2"))
                return FakeServer::Answer{badStatus, QByteArray(badSize, 'x'), "application/octet-stream"};
            // The body names the path that was asked for, so the stored bytes prove which request
            // filled which file.
            return FakeServer::Answer{200, "bytes of " + request.path.toLatin1(), "application/octet-stream"};
        };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy progress(&client, &ExchangeClient::progress);
        client.saveAssets({{DeckAlias{11, QStringLiteral("first")}, first}, {DeckAlias{12, QStringLiteral("second")}, second}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);

        // Two good files from each deck make 4; the bad one appears only in the remark.
        QCOMPARE(progress.last().first().toString(), QStringLiteral("Imported 2 decks, 4 files; skipped ") + skipped);
        // The same totals as numbers: decks first, then files.
        QCOMPARE(saved.first(), (QVariantList{2, 4}));
        const QString firstAssets = collection.store.assetsFolderOf(first);
        const QString secondAssets = collection.store.assetsFolderOf(second);
        QCOMPARE(readFile(firstAssets + QLatin1Char('/') + cat), QByteArray("bytes of /api/decks/11/assets/1"));
        QCOMPARE(readFile(firstAssets + QLatin1Char('/') + dog), QByteArray("bytes of /api/decks/11/assets/3"));
        QCOMPARE(readFile(secondAssets + QLatin1Char('/') + owl), QByteArray("bytes of /api/decks/12/assets/1"));
        QCOMPARE(readFile(secondAssets + QLatin1Char('/') + eel), QByteArray("bytes of /api/decks/12/assets/2"));
        // Counts hidden files too, so a partly written download of the bad file would be noticed.
        QCOMPARE(QDir(firstAssets).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // A server that never stops sending, a byte now and then, does not hold the import forever.
    void tricklingAnswerEnds()
    {
        QTemporaryDir root;
        Collection collection(root.path());
        const Item deck = collection.addDeck(QStringLiteral("first"), {}, root.path());
        TricklingServer server;
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        // A byte arrives every 100 ms, so a limit on silence alone would not trip. This deadline
        // covers the whole answer, and 1500 ms appears as "1.5 s" in the message.
        client.setRequestDeadline(1500);
        QSignalSpy failed(&client, &ExchangeClient::failed);
        client.saveAssets({{DeckAlias{11, QStringLiteral("first")}, deck}});
        // Far longer than the deadline and far shorter than the full body would take, so passing
        // means that the deadline ended the request.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Could not download the files of first: the answer took longer than 1.5 s; "
                                "kept the 0 files already written"));
    }

    void saveAssetsKeepsFilesInsideTheirFolder()
    {
        QTemporaryDir root;
        const QString home = root.path() + QStringLiteral("/home");
        Collection collection(home);
        const Item first = collection.addDeck(QStringLiteral("first"), {}, root.path());
        const Item second = collection.addDeck(QStringLiteral("second"), {}, root.path());
        const QString key1 = assetKey(1);
        // Seven entries, of which two lead to a request. The second and third have separators in
        // their names. The fourth has 32 characters before the dash, as many as a key, but is not
        // accepted as one. The sixth has "_" where the dash belongs. The fifth is requested but
        // not found. The first and last share key and id: one request is made, and the later name
        // is kept. Its id is a number, which is accepted here.
        const QByteArray list = QJsonDocument(QJsonArray{
            QJsonObject{{"id", "1"}, {"filename", key1 + "-cat.png"}},
            QJsonObject{{"id", "2"}, {"filename", assetKey(2) + "-../../../../escape.txt"}},
            QJsonObject{{"id", "3"}, {"filename", assetKey(3) + "-a\\b.txt"}},
            QJsonObject{{"id", 4}, {"filename", "abcdefghijabcdefghijabcdefghij12-x.txt"}},
            QJsonObject{{"id", "5"}, {"filename", assetKey(5) + "-gone.png"}},
            QJsonObject{{"id", "6"}, {"filename", assetKey(6) + "_x.txt"}},
            QJsonObject{{"id", 1}, {"filename", key1 + "-cat-again.png"}},
        }).toJson();
        FakeServer server;
        server.answer = [&](const FakeServer::Request &request) {
            if (request.path == QLatin1String("/api/decks/11/assets"))
                return FakeServer::Answer{200, list};
            // A success status with a body that is no JSON. A bad list, unlike a bad file, ends
            // the import.
            if (request.path == QLatin1String("/api/decks/12/assets"))
                return FakeServer::Answer{200, "not a list"};
            // The fifth file is refused by the server, and the import still goes on to the second
            // deck.
            if (request.path.endsWith(QLatin1String("/5")))
                return FakeServer::Answer{404, "not found"};
            // Takes the last part of the path, the file's id, so file 1 contains "bytes of 1".
            return FakeServer::Answer{200, "bytes of " + request.path.section(u'/', -1).toLatin1(), "application/octet-stream"};
        };
        FixedToken token;
        ExchangeClient client(QUrl(server.base), network_, collection.store, token.source());
        QSignalSpy failed(&client, &ExchangeClient::failed);
        client.saveAssets({{DeckAlias{11, QStringLiteral("first")}, first}, {DeckAlias{12, QStringLiteral("second")}, second}});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);

        // One after another: the second deck's list only after the first deck's files.
        QCOMPARE(pathsOf(server.requests), (QStringList{"GET /api/decks/11/assets", "GET /api/decks/11/assets/1",
                                                        "GET /api/decks/11/assets/5", "GET /api/decks/12/assets"}));
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Could not download the files of second: the list of files is not a JSON array; "
                                "kept the 1 file already written"));
        const QString firstAssets = collection.store.assetsFolderOf(first);
        // Looked up by key, as a placeholder would do, without knowing which of the two names was
        // stored.
        QCOMPARE(readFile(SaveNLoad::findAsset(firstAssets, key1)), QByteArray("bytes of 1"));
        const QString saves = QDir(collection.store.getSavesDirectory()).dirName();
        const QString firstFolder = saves + QLatin1Char('/') + collection.store.folderOf(first);
        const QString secondFolder = saves + QLatin1Char('/') + collection.store.folderOf(second);
        // All files under the root: one asset, the two content files and the order file. None of
        // the refused names left anything, and the first deck's file outlives the failure of the
        // second.
        QCOMPARE(filesUnder(root.path()),
                 (QStringList{QStringLiteral("home/") + firstFolder + QStringLiteral("/assets/") + key1 + QStringLiteral("-cat-again.png"),
                              QStringLiteral("home/") + firstFolder + QStringLiteral("/content.json"),
                              QStringLiteral("home/") + secondFolder + QStringLiteral("/content.json"),
                              QStringLiteral("home/") + saves + QStringLiteral("/order.json")}));
        // Four steps up from the assets folder pass the deck's folder, the saves folder and home,
        // and end at the root itself.
        QVERIFY(!QFileInfo::exists(QDir::cleanPath(firstAssets + QStringLiteral("/../../../../escape.txt"))));
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its generated code included at the end of
// that same file, after the class is complete.
QUENNEL_TEST_MAIN(TestExchangeClient)
#include "test_exchange_client.moc"
