// The exchange behind nginx with the site configuration the repository ships: the
// program signs in, publishes and imports through it over TLS, and nginx keeps what
// the server's own limits and asset answers say.

#include "sharing_test.h"

#include "google_sign_in.h"
#include "nginx_front.h"
#include "tree_sharing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray cacheStatus;  // nginx's X-Cache
};

}  // namespace

class TestExchangeBehindNginx : public QObject {
    Q_OBJECT

    QNetworkAccessManager network_;
    NginxFront nginx_;
    ExchangeProcess exchange_;

    Answer send(const QString &url, const QByteArray &method = "GET", const QByteArray &body = {})
    {
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        QNetworkReply *reply = network_.sendCustomRequest(request, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Answer answer;
        if (reply->isFinished() || finished.wait(60000)) {
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.body = reply->readAll();
            answer.location = reply->rawHeader("Location");
            answer.cacheStatus = reply->rawHeader("X-Cache");
        }
        reply->deleteLater();
        return answer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString instance = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
        QVERIFY(nginx_.start({instance}));
        // The program trusts the proxy's certificate as it would a real one.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(nginx_.certificate());
        QSslConfiguration::setDefaultConfiguration(ssl);
        QVERIFY(exchange_.start({QStringLiteral("--listen"), instance, QStringLiteral("--public-url"), nginx_.httpsBase()}));
    }

    void cleanupTestCase()
    {
        QVERIFY(exchange_.stop());
        nginx_.stop();
    }

    void programSignsInPublishesAndImportsThroughNginx()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const QString name = QStringLiteral("Verbs behind the proxy");
        const Item published = collection.addDeck(name, {{QStringLiteral("cat.png"), QByteArray(300'000, 'c')}}, sources.path());
        Browser browser(network_);
        const OAuthConfig config = exchange_.config(nginx_.httpsBase());
        GoogleSignIn signIn(config, network_, browser.launcher());
        ExchangeClient client(config.exchangeBase, network_, collection.store, [&signIn](auto done) { signIn.auth(done); });
        QSignalSpy publishedSpy(&client, &ExchangeClient::published);
        QSignalSpy saved(&client, &ExchangeClient::assetsSaved);
        QSignalSpy failed(&client, &ExchangeClient::failed);
        QVERIFY(exportDeck(collection.tree, client, published.uniqueId()).ok());
        QTRY_VERIFY_WITH_TIMEOUT(publishedSpy.count() + failed.count() == 1, 30000);
        QCOMPARE(failed.count(), 0);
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

    void plainHttpIsSentToTls()
    {
        const Answer answer = send(nginx_.httpBase() + QStringLiteral("/api/decks/search"));
        QCOMPARE(answer.status, 301);
        QCOMPARE(answer.location, QByteArray("https://127.0.0.1/api/decks/search"));
    }

    // nginx turns away what the server would, before an instance sees a byte of it.
    void bodiesBeyondTheServersLimitsStopAtNginx_data()
    {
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
        QCOMPARE(answer.body.contains("<center>nginx"), status == 413);  // nginx's own page, not the server's answer
    }
};

QUENNEL_TEST_MAIN(TestExchangeBehindNginx)
#include "test_exchange_behind_nginx.moc"
