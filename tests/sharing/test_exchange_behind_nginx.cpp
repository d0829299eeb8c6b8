// The exchange as deployed for many users: two servers on one PostgreSQL database
// behind nginx with the site configuration the repository ships. The program signs
// in, publishes and imports through nginx over TLS; a deck published through one
// server is found and imported through the other; a server killed in the middle of
// uploads loses none it acknowledged, and nginx sends what follows to the other.

#include "sharing_test.h"

#include "sharing/google_sign_in.h"
#include "sharing/tree_sharing.h"
#include "support/nginx_front.h"
#include "support/temporary_postgres.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHttpMultiPart>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTimer>

namespace {

// Status stays 0 when no HTTP response came within the wait, so a comparison with a real status
// fails instead of passing on leftover data.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray cacheStatus;  // nginx's X-Cache
    QByteArray contentType;
};

}  // namespace

// Qt Test runs the slots in the order they are declared, and they all share one database, one
// nginx and the two servers started in initTestCase. Decks published by one test are still there
// for the next, so the searches use words found in a single deck name. The test that kills the
// first server has to stay at the end.
class TestExchangeBehindNginx : public QObject {
    Q_OBJECT

    QNetworkAccessManager network_;
    // Declared ahead of the servers, so it is destroyed after them: their destructors stop the
    // processes while the database is still up.
    TemporaryPostgres postgres_;
    NginxFront nginx_;
    // The development provider's client secret is one for all servers, as its key is.
    const QByteArray secret_ = randomClientSecret();
    // Members are initialized in the order of declaration, so secret_ has to stay above both
    // servers, which copy it in their constructors.
    ExchangeProcess first_{secret_};
    ExchangeProcess second_{secret_};

    // Sends one request and waits for its answer in a nested event loop, for at most 60 seconds.
    // It goes through sendCustomRequest so that a GET can carry a body too, which the deck search
    // needs.
    Answer send(const QString &url, const QByteArray &method = "GET", const QByteArray &body = {})
    {
        QNetworkRequest request{QUrl(url)};
        // Redirects are handed back as they are; otherwise the 301 from plain HTTP would be
        // followed and its status and Location lost.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        QNetworkReply *reply = network_.sendCustomRequest(request, method, body);
        // The spy's wait counts just the signals that arrive while it waits. Asking isFinished
        // first avoids sitting out the whole minute for a reply that is already complete.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Answer answer;
        if (reply->isFinished() || finished.wait(60000)) {
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.body = reply->readAll();
            answer.location = reply->rawHeader("Location");
            answer.cacheStatus = reply->rawHeader("X-Cache");
            answer.contentType = reply->rawHeader("Content-Type");
        }
        reply->deleteLater();
        return answer;
    }

    // Starts the upload of one file as a multipart form and returns at once; the caller waits for
    // the reply and deletes it. The name goes into the header unescaped and as Latin-1, so it must
    // hold no quotation mark; the callers here build it from digits and a plain suffix.
    QNetworkReply *postAsset(const QString &assets, const QByteArray &token, const QString &name, const QByteArray &bytes)
    {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + name.toLatin1() + '"');
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        part.setBody(bytes);
        multipart->append(part);
        QNetworkRequest request{QUrl(assets)};
        request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = network_.post(request, multipart);
        // post() does not take ownership of the multipart, which must live until the upload has
        // been sent. As a child of the reply it is freed together with it.
        multipart->setParent(reply);
        return reply;
    }

private Q_SLOTS:
    // The order matters. The ports are picked first because nginx is told its instances when it
    // starts, and nginx comes before the servers because their public address and asset folder are
    // taken from it. A check that fails here makes Qt Test skip all the tests.
    void initTestCase()
    {
        QVERIFY2(postgres_.isRunning(), qPrintable(postgres_.error()));
        const auto database = postgres_.createDatabase();
        QVERIFY2(database, qPrintable(postgres_.error()));
        // ExchangeProcess::start copies this process's environment into the server's, so the
        // password has to be set before the servers are started below.
        qputenv("PGPASSWORD", TemporaryPostgres::password);
        const QStringList instances{QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()),
                                    QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort())};
        QVERIFY(nginx_.start(instances));
        // The program trusts the proxy's certificate as it would a real one.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Added to the default configuration's certificates, so the others stay. Requests without
        // a TLS configuration of their own use the default, which covers those from send() and
        // postAsset().
        ssl.addCaCertificate(nginx_.certificate());
        QSslConfiguration::setDefaultConfiguration(ssl);
        ExchangeProcess *servers[] = {&first_, &second_};
        // With --database among the arguments, start() passes no data folder, and the --listen
        // given here comes after its own and wins over port 0. It returns true once the server has
        // printed its listening address.
        for (int i = 0; i < 2; ++i)
            QVERIFY(servers[i]->start({QStringLiteral("--database"), postgres_.url(*database), QStringLiteral("--listen"),
                                       instances[i], QStringLiteral("--public-url"), nginx_.httpsBase(),
                                       QStringLiteral("--asset-files"), nginx_.assetFiles()}));
    }

    void cleanupTestCase()
    {
        // Only the second server is checked for a clean exit: the first was ended by SIGKILL, for
        // which stop() returns false.
        QVERIFY(second_.stop());
        nginx_.stop();
    }

    // Takes one deck the whole way round: published from a collection, found by part of its name,
    // fetched, and imported into the same collection as a second item. All client traffic uses
    // nginx's address, which config() puts in place of the server's own.
    void programSignsInPublishesAndImportsThroughNginx()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const QString name = QStringLiteral("Verbs behind the proxy");
        const Item published = collection.addDeck(name, {{QStringLiteral("cat.png"), QByteArray(300'000, 'c')}}, sources.path());
        Browser browser(network_);
        const OAuthConfig config = first_.config(nginx_.httpsBase());
        GoogleSignIn signIn(config, network_, browser.launcher());
        // The last argument is how the client asks for authorization: it passes the request on to
        // signIn, which opens the sign-in page in the simulated browser.
        ExchangeClient client(config.exchangeBase, network_, collection.store, [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy failed(&client, &ExchangeClient::failed);
        QVERIFY(exportDeck(collection.tree, client, published.uniqueId()).ok());
        // Waits for either outcome, so that a failed publication ends the wait at once and the
        // next line reports it, rather than a timeout after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(publishedSpy.count() + failed.count() == 1, 30000);
        QCOMPARE(failed.count(), 0);
        // The sign-in page was opened at nginx's address too, not at the port of the first server.
        QVERIFY(browser.opened.first().toString().startsWith(nginx_.httpsBase() + QStringLiteral("/dev/oauth/authorize")));
        const qint64 serverId = publishedSpy.first().at(1).toLongLong();

        Outcome<QList<DeckAlias>> found;
        client.searchByName(QStringLiteral("behind the"), found.callback());
        QTRY_VERIFY(found.result.has_value());
        QVERIFY(found.result->value() == QList<DeckAlias>{(DeckAlias{serverId, name})});
        Outcome<QList<DeckPtr>> fetched;
        client.fetchDecks({DeckAlias{serverId, name}}, fetched.callback());
        QTRY_VERIFY(fetched.result.has_value());
        const Item imported = addFetchedDeck(collection.tree, *fetched.result->value().at(0));
        client.saveAssets({ImportedDeck{DeckAlias{serverId, name}, imported}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
        QCOMPARE(failed.count(), 0);
        // addDeck numbers its assets from 1, so the single file has the key of 31 zeros and a 1.
        // The path is looked up for the imported item, not for the deck it was published from.
        QCOMPARE(readFile(collection.store.getLocalPath(assetKey(1), imported)), QByteArray(300'000, 'c'));

        // The import read the asset through nginx, which keeps it from then on.
        const QJsonArray assets = QJsonDocument::fromJson(send(nginx_.httpsBase() + QStringLiteral("/api/decks/%1/assets").arg(serverId)).body).array();
        QCOMPARE(assets.size(), 1);
        const QString asset = nginx_.httpsBase() + QStringLiteral("/api/decks/%1/assets/%2")
                                                       .arg(serverId)
                                                       .arg(assets.first().toObject().value(QLatin1String("id")).toString());
        const Answer cached = send(asset);
        QCOMPARE(cached.status, 200);
        QCOMPARE(cached.cacheStatus, QByteArray("HIT"));
        QCOMPARE(cached.body, QByteArray(300'000, 'c'));
        // A search is never answered from the cache: its query is in the body.
        QCOMPARE(QJsonDocument::fromJson(send(nginx_.httpsBase() + QStringLiteral("/api/decks/search"), "GET", "nothing like it").body),
                 QJsonDocument(QJsonArray()));
    }

    // Leaves nginx out: the publisher talks to the first server's own port and the importer to the
    // second's. The deck and its asset can reach the importer only through what the servers share.
    void publishedThroughOneIsImportedThroughTheOther()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const QString name = QStringLiteral("Verbs across servers");
        const QByteArray bytes(200'000, 'v');
        const Item published = collection.addDeck(name, {{QStringLiteral("verb.png"), bytes}}, sources.path());
        Browser browser(network_);
        GoogleSignIn signIn(first_.config(), network_, browser.launcher());
        ExchangeClient publisher(first_.base(), network_, collection.store, [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&publisher, &ExchangeClient::published);
        QVERIFY(exportDeck(collection.tree, publisher, published.uniqueId()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 1, 30000);
        const DeckAlias alias{publishedSpy.first().at(1).toLongLong(), name};

        // This client's authorization callback does nothing. Searching, fetching and saving assets
        // therefore have to work without a sign-in; a step that waited for one would run into its
        // timeout.
        ExchangeClient importer(second_.base(), network_, collection.store, [](auto) {});
        Outcome<QList<DeckAlias>> found;
        importer.searchByName(QStringLiteral("across servers"), found.callback());
        QTRY_VERIFY(found.result.has_value());
        QVERIFY(found.result->value() == QList<DeckAlias>{alias});
        Outcome<QList<DeckPtr>> fetched;
        importer.fetchDecks({alias}, fetched.callback());
        QTRY_VERIFY(fetched.result.has_value());
        const Item imported = addFetchedDeck(collection.tree, *fetched.result->value().at(0));
        QSignalSpy saved(&importer, &ExchangeClient::assetsSaved);
        importer.saveAssets({ImportedDeck{alias, imported}});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
        QCOMPARE(readFile(collection.store.getLocalPath(assetKey(1), imported)), bytes);
    }

    // An instance answers a download with the place of the asset's file, kept by its
    // bytes' SHA-256, and nginx sends the file; a client cannot ask for that place.
    void assetFilesAreSentByNginx()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        // Both decks are published without assets, because the test uploads the file itself and
        // needs to know its exact bytes.
        const Item first = collection.addDeck(QStringLiteral("Files kept once"), {}, sources.path());
        const Item second = collection.addDeck(QStringLiteral("Files kept once, again"), {}, sources.path());
        Browser browser(network_);
        const OAuthConfig config = second_.config(nginx_.httpsBase());
        GoogleSignIn signIn(config, network_, browser.launcher());
        ExchangeClient client(config.exchangeBase, network_, collection.store, [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QVERIFY(exportDeck(collection.tree, client, first.uniqueId()).ok());
        // The second export waits for the first, so the spy's entries, and later urls, are in a
        // known order: index 0 is the first deck, index 1 the second.
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 1, 30000);
        QVERIFY(exportDeck(collection.tree, client, second.uniqueId()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 2, 30000);
        // A token is there to be read because publishing went through the sign-in.
        const QByteArray token = signIn.cachedToken()->toLatin1();
        QByteArray bytes(700'000, Qt::Uninitialized);
        // Fills the array as 32-bit numbers: 700,000 bytes are 175,000 of them with none left
        // over, so no byte stays uninitialized. Random content also gives a hash that no earlier
        // upload has.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QStringList urls;
        for (const auto &published : std::as_const(publishedSpy)) {
            const QString assets = nginx_.httpsBase() + QStringLiteral("/api/decks/%1/assets").arg(published.at(1).toLongLong());
            QNetworkReply *reply = postAsset(assets, token, assetKey(1) + QStringLiteral("-kept.bin"), bytes);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(reply->isFinished() || finished.wait(30000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
            const QJsonArray listed = QJsonDocument::fromJson(send(assets).body).array();
            QCOMPARE(listed.size(), 1);
            urls << assets + u'/' + listed.first().toObject().value(QLatin1String("id")).toString();
        }

        // The first download is sent by the instance, which keeps the file on the way.
        QCOMPARE(send(urls[0]).body, bytes);
        const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // The file lies in a folder named after the first two digits of its hash: a hash starting
        // with 3fa9 is kept under 3f, with the full hash as its file name.
        const QString kept = nginx_.assetFiles() + u'/' + hex.left(2) + u'/' + hex;
        // Polled, as the file may appear a little after the download has been answered.
        QTRY_COMPARE(readFile(kept), bytes);
        // The other deck's asset has the same bytes: nginx sends what the file holds.
        QByteArray marked = bytes;
        // Six bytes are overwritten in place, so the length stays the same while the content
        // differs from what was uploaded. If the second download shows the mark, it came from this
        // file and not from the database.
        marked.replace(0, 6, "marked");
        writeFile(kept, marked);
        const Answer fromFile = send(urls[1]);
        QCOMPARE(fromFile.status, 200);
        // The type is still the one given at upload, although nginx sends the file.
        QCOMPARE(fromFile.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(fromFile.body, marked);
        // Puts back the bytes that match the hash in the file's name.
        writeFile(kept, bytes);

        // The first place is that of the file just restored, so its 404 means that the place is
        // closed to clients, not that nothing is there.
        for (const QString &place : {QStringLiteral("/internal/asset-files/%1/%2").arg(hex.left(2), hex),
                                     QStringLiteral("/internal/asset-files/"), QStringLiteral("/internal/asset-files/../site.conf")})
            QCOMPARE(send(nginx_.httpsBase() + place).status, 404);
    }

    void plainHttpIsSentToTls()
    {
        const Answer answer = send(nginx_.httpBase() + QStringLiteral("/api/decks/search"));
        QCOMPARE(answer.status, 301);
        // The redirect keeps the path and names no port, which means the standard HTTPS port.
        QCOMPARE(answer.location, QByteArray("https://127.0.0.1/api/decks/search"));
    }

    // nginx turns away what the server would, before an instance sees a byte of it.
    void bodiesBeyondTheServersLimitsStopAtNginx_data()
    {
        // No row sends a token. The 413 rows thus show that size is judged before authorization,
        // and the 1 MiB deck, which is small enough to pass, gets the server's 401. The sizes are
        // shifts: 65 << 10 is 66,560 bytes and 33 << 20 is 34,603,008.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("search of 65 KiB") << QStringLiteral("/api/decks/search") << QByteArray("GET") << qint64(65 << 10) << 413;
        QTest::newRow("deck of 33 MiB") << QStringLiteral("/api/decks") << QByteArray("POST") << qint64(33 << 20) << 413;
        QTest::newRow("deck of 1 MiB reaches the server") << QStringLiteral("/api/decks") << QByteArray("POST") << qint64(1 << 20) << 401;
        QTest::newRow("asset of 34 MiB") << QStringLiteral("/api/decks/1/assets") << QByteArray("POST") << qint64(34 << 20) << 413;
        QTest::newRow("sign-out of 65 KiB") << QStringLiteral("/api/auth/signout") << QByteArray("POST") << qint64(65 << 10) << 413;
    }

    void bodiesBeyondTheServersLimitsStopAtNginx()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(qint64, bytes);
        QFETCH(int, status);
        const Answer answer = send(nginx_.httpsBase() + path, method, QByteArray(bytes, 'x'));
        QCOMPARE(answer.status, status);
        // Checked both ways: the page must be there for a 413 and must be absent for the 401.
        QCOMPARE(answer.body.contains("<center>nginx"), status == 413);  // nginx's own page, not the server's answer
    }

    // Last: the first server does not come back.
    void killedServerLosesNoAcknowledgedUpload()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const Item deck = collection.addDeck(QStringLiteral("Uploads under fire"), {}, sources.path());
        Browser browser(network_);
        const OAuthConfig config = first_.config(nginx_.httpsBase());
        GoogleSignIn signIn(config, network_, browser.launcher());
        ExchangeClient client(config.exchangeBase, network_, collection.store, [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QVERIFY(exportDeck(collection.tree, client, deck.uniqueId()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(publishedSpy.count(), 1, 30000);
        const qint64 serverId = publishedSpy.first().at(1).toLongLong();
        const QByteArray token = signIn.cachedToken()->toLatin1();
        const QString assets = nginx_.httpsBase() + QStringLiteral("/api/decks/%1/assets").arg(serverId);
        // Each upload has content of its own: number 3 is 4,194,304 times the letter d followed by
        // the digit 3. A body stored under the wrong name, or cut short, would not compare equal.
        const auto bytesOf = [](int n) { return QByteArray(4 << 20, char('a' + n % 26)) + QByteArray::number(n); };
        const auto nameOf = [](int n) { return assetKey(n) + QStringLiteral("-upload.bin"); };

        // 24 uploads of 4 MB through nginx, four at a time. Once 4 are acknowledged the
        // first server stops where it is and holds the uploads nginx hands it (every
        // other one); it is killed once three more have been acknowledged by the second.
        constexpr int uploads = 24;
        // Upload numbers: those answered with 200, and those sent when the first server was
        // already dead.
        QSet<int> acknowledged, startedAfterKill;
        bool frozen = false, killed = false;
        int acknowledgedWhenFrozen = 0;
        // Every upload that finishes once the count is reached calls this again; the flag makes
        // the later calls do nothing.
        const auto killFirst = [&] {
            if (!killed)
                first_.kill();
            // Set after kill() has waited for the process to end, so an upload that sees the flag
            // was sent when the server was really gone.
            killed = true;
        };
        int next = 0, finished = 0;
        // Sends the next upload and, when that one finishes, well or badly, sends another. This
        // keeps four under way until all 24 have been sent.
        std::function<void()> startNext = [&] {
            const int n = next++;
            if (killed)
                startedAfterKill.insert(n);
            QNetworkReply *reply = postAsset(assets, token, nameOf(n), bytesOf(n));
            QObject::connect(reply, &QNetworkReply::finished, this, [&, reply, n] {
                // A failed upload is simply not recorded: it was never acknowledged, so nothing is
                // promised about it.
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                    acknowledged.insert(n);
                reply->deleteLater();
                ++finished;
                // The set grows by at most one per finished upload, so the freeze comes at exactly
                // 4 acknowledged and the kill at 7, unless the timer is first.
                if (acknowledged.size() >= 4 && !frozen) {
                    first_.freeze();
                    frozen = true;
                    acknowledgedWhenFrozen = int(acknowledged.size());
                    // If all four uploads under way are held by the frozen server, none finishes
                    // and this handler does not run again. The timer then does the kill, which
                    // breaks those connections and lets the test go on.
                    QTimer::singleShot(15000, this, killFirst);  // should the uploads all wait on it
                } else if (frozen && acknowledged.size() >= acknowledgedWhenFrozen + 3) {
                    killFirst();
                }
                // Comes after the kill above, so the upload started by the same call already
                // counts as sent after it.
                if (next < uploads)
                    startNext();
            });
        };
        for (int i = 0; i < 4; ++i)
            startNext();
        // Failed uploads are counted as well, so the wait ends even though some were lost with the
        // server.
        QTRY_COMPARE_WITH_TIMEOUT(finished, uploads, 180000);
        QVERIFY(killed);
        // At least one upload must have failed; if all 24 had succeeded, the kill would have
        // interrupted nothing and the checks below would prove little.
        QVERIFY2(acknowledged.size() < uploads, "no upload was under way in the killed server");
        // Without this, the loop below would pass with nothing to check.
        QVERIFY(!startedAfterKill.isEmpty());
        for (const int n : startedAfterKill)
            QVERIFY2(acknowledged.contains(n), qPrintable(QStringLiteral("upload %1, sent after the kill, failed").arg(n)));

        // With the first server dead, this list and the downloads below are the second server's
        // view of the uploads, including those the first one acknowledged.
        const QJsonArray listed = QJsonDocument::fromJson(send(assets).body).array();
        QHash<QString, QString> idByName;
        for (const QJsonValue asset : listed)
            idByName.insert(asset.toObject().value(QLatin1String("filename")).toString(), asset.toObject().value(QLatin1String("id")).toString());
        // Being listed is not enough: each acknowledged upload is downloaded and compared byte for
        // byte. An unacknowledged one may be listed or not, and neither is an error.
        for (const int n : acknowledged) {
            QVERIFY2(idByName.contains(nameOf(n)), qPrintable(QStringLiteral("acknowledged upload %1 is gone").arg(n)));
            QVERIFY(send(assets + QLatin1Char('/') + idByName.value(nameOf(n))).body == bytesOf(n));
        }
    }
};

QUENNEL_TEST_MAIN(TestExchangeBehindNginx)
#include "test_exchange_behind_nginx.moc"
