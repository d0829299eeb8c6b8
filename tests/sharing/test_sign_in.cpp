// Signing in through the browser against the real exchange server and its development
// identity provider, on the fixed redirect port.

#include "sharing_test.h"

#include "sharing/exchange_client.h"
#include "sharing/google_sign_in.h"
#include "sharing/pkce.h"
#include "sharing/tree_sharing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using AuthOutcome = std::optional<Result<QString>>;

// Drives a desktop sign-in end to end: a scripted Browser is handed the authorization address, the
// redirect comes back to a local listener, and the resulting token or error is compared with what
// is expected. Data tables cover how the settings are assembled and how sign-in fails, and
// separate tests cover the PKCE values and a deck published with the token. The slots share one
// server process and one network manager, while each sign-in, browser and collection is local to
// its test. Sign-ins use the fixed port 8888, so two of them cannot run at once.
class TestSignIn : public QObject {
    Q_OBJECT

    ExchangeProcess server_;
    QNetworkAccessManager network_;

    // Starts auth() and gives the place its outcome lands in.
    static std::shared_ptr<AuthOutcome> authOf(GoogleSignIn &signIn)
    {
        // Caller and callback share ownership, so the answer may arrive after this function has
        // returned. An empty optional means no answer yet; an error also fills it, which lets
        // callers wait on has_value() for either ending.
        auto outcome = std::make_shared<AuthOutcome>();
        signIn.auth([outcome](const Result<QString> &token) { *outcome = token; });
        return outcome;
    }

    // Finds out by binding the port. The probe is destroyed on return and releases it again, so
    // the check does not hold the port against a later sign-in.
    static bool portFree()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 8888);
    }

    // The spy's wait runs the event loop, so the request proceeds while the test blocks, for ten
    // seconds at most. A body that is not JSON yields a null document, whose array() is empty.
    QJsonDocument getJson(const QString &path)
    {
        QNetworkReply *reply = network_.get(QNetworkRequest(QUrl(server_.base() + path)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        // Deletion is put off until control is back in an event loop, so reading the body on the
        // next line is still valid.
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server_.start()); }
    void cleanupTestCase() { QVERIFY(server_.stop()); }

    // Each row gives variables, a file and the six resulting addresses and names. An empty
    // expected list stands for a refusal, so an accepted row has to list all six, even when the
    // secret is empty.
    void deploymentSettings_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("file");  // empty: no deployment file
        QTest::addColumn<QStringList>("expected");  // exchange, authorization, token, backend, client id, secret; empty: refused

        const QByteArray file = "[exchange]\nurl=https://exchange.example/\n"
                                "[oauth]\nauth_endpoint=https://accounts.example/auth\ntoken_endpoint=https://accounts.example/token\n"
                                "client_id=123-abc\nclient_secret=from-file\n";
        QTest::newRow("defaults: the local server") << QStringList() << QByteArray()
            << QStringList{"http://127.0.0.1:8765", "http://127.0.0.1:8765/dev/oauth/authorize", "http://127.0.0.1:8765/dev/oauth/token",
                           "http://127.0.0.1:8765/api/auth/google", "quennel-desktop", ""};
        QTest::newRow("deployment file") << QStringList() << file
            << QStringList{"https://exchange.example", "https://accounts.example/auth", "https://accounts.example/token",
                           "https://exchange.example/api/auth/google", "123-abc", "from-file"};
        // Precedence works setting by setting: the exchange and the secret come from the
        // variables, the endpoints and client id still from the file. The backend address follows
        // the overridden exchange, hence port 9000.
        QTest::newRow("environment before the file")
            << QStringList{"QUENNEL_EXCHANGE_URL=http://127.0.0.1:9000", "QUENNEL_OAUTH_CLIENT_SECRET=from-env"} << file
            << QStringList{"http://127.0.0.1:9000", "https://accounts.example/auth", "https://accounts.example/token",
                           "http://127.0.0.1:9000/api/auth/google", "123-abc", "from-env"};
        QFile shipped(QStringLiteral(SHIPPED_DEPLOYMENT_FILE));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray example = shipped.readAll();
        // Matches a semicolon only where a section or a key with its equals sign follows directly,
        // so prose comments stay comments. Replacing with the captured part drops just the
        // semicolon: ";url=x" becomes "url=x".
        static const QRegularExpression settingLine(QStringLiteral("^;(\\[\\w+\\]|\\w+=)"), QRegularExpression::MultilineOption);
        // Installed as it is, the example changes nothing; each of its settings still reads once uncommented.
        QTest::newRow("shipped example") << QStringList() << example
            << QStringList{"http://127.0.0.1:8765", "http://127.0.0.1:8765/dev/oauth/authorize", "http://127.0.0.1:8765/dev/oauth/token",
                           "http://127.0.0.1:8765/api/auth/google", "quennel-desktop", ""};
        QTest::newRow("shipped example uncommented") << QStringList() << QString::fromUtf8(example).replace(settingLine, QStringLiteral("\\1")).toUtf8()
            << QStringList{"https://decks.example.org", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                           "https://decks.example.org/api/auth/google", "1234567890-abcdefg.apps.googleusercontent.com", ""};
        // A well-formed URL is not enough: the file scheme makes the whole load fail, although the
        // other settings would have had usable defaults.
        QTest::newRow("not an address") << QStringList{"QUENNEL_OAUTH_TOKEN_ENDPOINT=file:///etc/passwd"} << QByteArray()
                                        << QStringList();
    }

    void deploymentSettings()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        // Starts empty rather than from the system environment, so variables set on the machine
        // running the test cannot change a row.
        QProcessEnvironment variables;
        // Splits at the first equals sign only: section 0 is the name and everything from section
        // 1 on is the value, so a value may itself contain equals signs.
        for (const QString &entry : environment)
            variables.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/deployment.ini");
        if (!file.isEmpty())
            writeFile(path, file);

        const auto config = OAuthConfig::load(variables, path);
        QCOMPARE(config.ok(), !expected.isEmpty());
        if (!config.ok())
            return;
        const OAuthConfig &c = config.value();
        QCOMPARE((QStringList{c.exchangeBase.toString(), c.googleAuthEndpoint.toString(), c.googleTokenEndpoint.toString(),
                              c.backendAuthUrl.toString(), c.clientId, c.clientSecret}),
                 expected);
        QCOMPARE(c.redirectText(), QStringLiteral("http://127.0.0.1:8888"));
    }

    void verifierAndChallenge()
    {
        const QByteArray verifier = Pkce::makeVerifier(*QRandomGenerator::system());
        QCOMPARE(verifier.size(), 128);
        static const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{128}$"));
        QVERIFY(unreserved.match(QString::fromLatin1(verifier)).hasMatch());
        // A constant verifier would pass the length and alphabet checks above; a second draw shows
        // that the value changes.
        QVERIFY(Pkce::makeVerifier(*QRandomGenerator::system()) != verifier);
        // SHA-256 of "abc" in base64url without padding, worked out apart from this program.
        QCOMPARE(Pkce::challengeS256("abc"), QByteArray("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"));
    }

    // Publishing is what starts the sign-in: the client gets its token through a callback into
    // signIn.auth. That callback holds a reference, so signIn is declared before the client and
    // outlives it.
    void signInOnceAndPublish()
    {
        QTemporaryDir home, sources;
        Collection collection(home.path());
        const Item deck = collection.addDeck(QStringLiteral("Spanish verbs"),
                                             {{QStringLiteral("cat.png"), "cat bytes"}, {QStringLiteral("dog.wav"), "dog bytes"}},
                                             sources.path());

        Browser browser(network_);
        browser.askForIcon = true;
        GoogleSignIn signIn(server_.config(), network_, browser.launcher());
        ExchangeClient client(server_.config().exchangeBase, network_, collection.store,
                              [&signIn](auto done) { signIn.auth(done); });
        // Both spies are attached before the export starts, so neither ending can be missed.
        QSignalSpy published(&client, &ExchangeClient::published);
        QSignalSpy failed(&client, &ExchangeClient::failed);

        QVERIFY(exportDeck(collection.tree, client, deck.uniqueId()).ok());
        // Waiting on the sum ends the wait on failure as well as success; the next check then
        // tells which it was, without sitting out the twenty seconds.
        QTRY_VERIFY_WITH_TIMEOUT(published.count() + failed.count() == 1, 20000);
        QCOMPARE(failed.count(), 0);

        // One browser, sent to the provider with the parameters of a PKCE sign-in.
        QCOMPARE(browser.opened.size(), 1);
        const QUrlQuery query(browser.opened[0]);
        auto parameter = [&query](const char *name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        QCOMPARE(browser.opened[0].adjusted(QUrl::RemoveQuery).toString(), server_.base() + QStringLiteral("/dev/oauth/authorize"));
        QCOMPARE(parameter("response_type"), QStringLiteral("code"));
        QCOMPARE(parameter("client_id"), QStringLiteral("quennel-desktop"));
        QCOMPARE(parameter("redirect_uri"), QStringLiteral("http://127.0.0.1:8888"));
        QCOMPARE(parameter("scope"), QStringLiteral("email openid"));
        QCOMPARE(parameter("code_challenge_method"), QStringLiteral("S256"));
        // A SHA-256 digest has 256 bits and base64url carries 6 per character, so 42.67 rounds up
        // to 43 characters without padding.
        QCOMPARE(parameter("code_challenge").size(), 43);
        QVERIFY(parameter("state").size() >= 32);
        // The provider accepted the code verifier against the challenge, or there would be no token.
        QVERIFY(signIn.cachedToken().has_value());

        // The icon request was turned away and the sign-in went on; the browser learnt the outcome.
        QCOMPARE(browser.iconStatus, 404);
        QCOMPARE(browser.iconBody, QByteArray());
        // Polled because publishing and the browser's reading of its page finish independently of
        // each other.
        QTRY_VERIFY(browser.pageEnded);
        QCOMPARE(browser.pageStatus, 200);
        QCOMPARE(browser.page, successPage);
        QVERIFY(!signIn.isListening());
        QVERIFY(portFree());

        // The deck and both asset files are on the server under their stored names.
        const qint64 serverId = published.first().at(1).toLongLong();
        const QJsonArray assets = getJson(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array();
        QStringList names;
        for (const QJsonValue asset : assets)
            names.append(asset.toObject().value(QLatin1String("filename")).toString());
        QCOMPARE(names, (QStringList{assetKey(1) + QStringLiteral("-cat.png"), assetKey(2) + QStringLiteral("-dog.wav")}));
        const QString folder = collection.store.getDeckSaveDirectory(collection.store.folderOf(deck));
        // Compared as parsed documents, so spacing and key order may differ between the server's
        // answer and the saved file.
        QCOMPARE(getJson(QStringLiteral("/api/decks/%1").arg(serverId)),
                 QJsonDocument::fromJson(readFile(folder + QStringLiteral("/content.json"))));

        // Signed in for the rest of the run: no browser, the same token.
        const auto again = authOf(signIn);
        QTRY_VERIFY(again->has_value());
        QCOMPARE((*again)->value(), *signIn.cachedToken());
        QCOMPARE(browser.opened.size(), 1);
    }

    // The fault name is the switch signInFails() acts on. The last row differs from the others in
    // expecting the listener to stay open, with the browser still unanswered.
    void signInFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("page");  // empty: the browser gets no answer
        QTest::addColumn<bool>("listening");

        QTest::newRow("browser cannot open") << "launcher" << "Could not launch authentication URL" << QByteArray() << false;
        // The message is left empty because its wording depends on the platform; the test fills it
        // in.
        QTest::newRow("port taken") << "port" << "" << QByteArray() << false;
        QTest::newRow("error") << "error" << "Authorization failed: access_denied" << failurePage << false;
        // The redirect carries a valid code as well, so this row shows that the error takes
        // precedence.
        QTest::newRow("code and error") << "code+error" << "Authorization failed: interaction_required" << failurePage << false;
        QTest::newRow("other state") << "state" << "Authorization failed: state mismatch" << failurePage << false;
        QTest::newRow("no state") << "no state" << "Authorization failed: state mismatch" << failurePage << false;
        // A 201 counts as failure even with a token in the body, and the token must be masked in
        // the message: the backend sends t0k3n, the text shows (hidden).
        QTest::newRow("backend answers 201") << "201" << "Backend authentication failed: 201 {\"token\":\"(hidden)\"}"
                                             << failurePage << false;
        QTest::newRow("token exchange refused") << "secret" << "Token exchange failed: 401 invalid_client" << QByteArray()
                                                << true;
    }

    void signInFails()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QByteArray, page);
        QFETCH(bool, listening);

        OAuthConfig config = server_.config();
        FakeServer backend;
        backend.answer = [](const FakeServer::Request &) { return FakeServer::Answer{201, "{\"token\":\"t0k3n\"}"}; };
        if (fault == QLatin1String("201"))
            config.backendAuthUrl = QUrl(backend.base + QStringLiteral("/api/auth/google"));
        if (fault == QLatin1String("secret"))
            config.clientSecret = QStringLiteral("not the secret");
        // Declared outside the branch so that it keeps the port occupied during the sign-in below.
        QTcpServer squatter;
        if (fault == QLatin1String("port")) {
            QVERIFY(squatter.listen(QHostAddress::LocalHost, 8888));
            QTcpServer second;
            QVERIFY(!second.listen(QHostAddress::LocalHost, 8888));
            message = second.errorString();  // the platform's own words
        }

        Browser browser(network_);
        browser.refuse = fault == QLatin1String("launcher");
        browser.changeRedirect = [fault](const QUrl &redirect) {
            QUrlQuery query(redirect);
            const QString state = query.queryItemValue(QStringLiteral("state"));
            // Replaces the whole query, which drops the code but keeps the genuine state;
            // otherwise the state mismatch could be reported instead of the error.
            if (fault == QLatin1String("error"))
                query.setQuery(QStringLiteral("error=access_denied&state=") + state);
            if (fault == QLatin1String("code+error"))
                query.addQueryItem(QStringLiteral("error"), QStringLiteral("interaction_required"));
            if (fault == QLatin1String("state") || fault == QLatin1String("no state"))
                query.removeAllQueryItems(QStringLiteral("state"));
            // The genuine state was removed just above, so the forged one is the only state in the
            // redirect.
            if (fault == QLatin1String("state"))
                query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
            QUrl changed = redirect;
            changed.setQuery(query);
            return changed;
        };
        GoogleSignIn signIn(config, network_, browser.launcher());
        const auto outcome = authOf(signIn);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), 20000);

        QVERIFY(!(*outcome)->ok());
        QCOMPARE((*outcome)->error(), message);
        QVERIFY(!signIn.cachedToken());
        if (page.isEmpty()) {
            if (listening) {
                // An answer to the browser would be out before one to a request made after it.
                QNetworkReply *probe = network_.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:8888/probe"))));
                // Polling runs the event loop, which also gives a page wrongly sent to the browser
                // the time to arrive before the check below.
                QTRY_VERIFY(probe->isFinished());
                QCOMPARE(probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
                delete probe;
            }
            QVERIFY(!browser.pageEnded);
        } else {
            QTRY_VERIFY(browser.pageEnded);
            QCOMPARE(browser.page, page);
        }
        QCOMPARE(signIn.isListening(), listening);
        // Must come before the port check: in the "port" row listening is false, so the port is
        // expected to be free, and the squatter would still be holding it.
        squatter.close();
        QCOMPARE(portFree(), !listening);
        if (fault == QLatin1String("201")) {
            QCOMPARE(backend.requests.size(), 1);
            QCOMPARE(backend.requests[0].headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
            const QJsonObject sent = QJsonDocument::fromJson(backend.requests[0].body).object();
            // Comparing the full key list shows that the ID token is the one field sent to the
            // backend.
            QCOMPARE(sent.keys(), QStringList{QStringLiteral("idToken")});
            QVERIFY(!sent.value(QLatin1String("idToken")).toString().isEmpty());
        }
    }
};

QUENNEL_TEST_MAIN(TestSignIn)
#include "test_sign_in.moc"
