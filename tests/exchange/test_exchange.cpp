// The exchange server as the program meets it: the real process on loopback, real HTTP.

#include "core/records/deck.h"
#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/exchange_limits.h"
#include "exchange/identity/jwt.h"
#include "exchange/store/asset_cache.h"
#include "exchange_process.h"
#include "support/quennel_test.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

namespace {

// One HTTP answer reduced to what the tests compare. wait() fills it, so a test never handles a
// QNetworkReply after its answer has come in.
struct Reply {
    int status = -1;  // -1: no answer
    QByteArray body;
    QByteArray location;

    // A body that is not a JSON object gives an empty object, and array() likewise an empty array.
    // Lookups chained on an error answer therefore end in an empty string or 0 instead of failing,
    // and the helpers below use that as their sign of failure.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
};

// Nothing has to listen on this port: authorize() reads the address out of the Location header and
// the redirect is not followed.
const QString redirectUri = QStringLiteral("http://127.0.0.1:8888");
const QString clientId = QStringLiteral("quennel-desktop");

// Pads on the left to 32 digits, so assetKey(7) is 31 zeros and a 7. Uploaded names are this key,
// a dash and a base name, which is the form badAssetNamesRefused() breaks piece by piece.
QByteArray assetKey(int n) { return QByteArray::number(n).rightJustified(32, '0'); }

}  // namespace

// Runs the server as a separate process and checks it from outside, over HTTP and by looking into
// its data directory. The tests share one process and one database, so decks pile up from test to
// test. A test that counts search results therefore puts the current time into its deck names, and
// the others check their own deck number. Helpers report failure through empty strings, 0 or an
// odd status, and the tests turn that into a failed check.
class TestExchange : public QObject {
    Q_OBJECT

    QTemporaryDir dataDir_;
    // Declared after dataDir_ and so destroyed before it: a QProcess still running is killed by
    // its destructor, and the directory is removed only after that.
    std::unique_ptr<QProcess> server_;
    // Address of the running server, filled in by launchExchange(), with no slash at the end
    // because the paths added to it begin with one. It is also the issuer the development provider
    // signs under, so claims() uses it as it stands.
    QString base_;
    QNetworkAccessManager network_;

    // Starts the server on a free port and waits for its listening line.
    void start(int port = 0)
    {
        // Port 0 lets the system choose a free port, and the real address comes back in base_.
        // Assigning server_ also deletes the QProcess of an earlier run, so stop() must come
        // before a second start().
        server_ = launchExchange({QStringLiteral("--data-dir"), dataDir_.path(), QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--dev-identity")},
                         base_);
        // A failure here returns from start() alone. It still counts for the test that called it,
        // and when that is initTestCase() Qt Test skips the test functions.
        QVERIFY(server_);
    }

    // Asks the server to end and insists that it does so by itself within ten seconds. The exit
    // status is checked before the exit code, since the code means something only after a normal
    // exit.
    void stop()
    {
        server_->terminate();
        QVERIFY(server_->waitForFinished(10000));
        QCOMPARE(server_->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server_->exitCode(), 0);
    }

    // Builds a request to the shared server. Servers started by single tests have another address,
    // so those tests build their requests by hand.
    QNetworkRequest request(const QString &path, const QByteArray &token = {}) const
    {
        QNetworkRequest r(QUrl(base_ + path));
        // authorize() needs the 302 answer itself. If redirects were followed, the network manager
        // would go on to redirectUri, where nothing answers, and the code would be lost.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // An empty token means no Authorization header at all, which is how the "none" row of
        // unknownSessionTokenRefused() sends its requests.
        if (!token.isEmpty())
            r.setRawHeader("Authorization", "Bearer " + token);
        return r;
    }

    // Turns an asynchronous reply into a Reply by running the event loop until it finishes, at
    // most 30 seconds. It takes over the reply and schedules its deletion, so the caller must not
    // use the pointer afterwards.
    Reply wait(QNetworkReply *reply)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Reply result;
        // The isFinished() check matters when several replies are under way: one that ended while
        // another was awaited will not emit finished() again, and waiting for the signal would run
        // into the timeout. A timeout leaves the status at -1, while a reply that ended without an
        // HTTP status gives 0.
        if (reply->isFinished() || finished.wait(30000)) {
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.body = reply->readAll();
            result.location = reply->rawHeader("Location");
        }
        reply->deleteLater();
        return result;
    }

    // A custom request is used even for GET, because search() has to send a body with a GET and
    // QNetworkAccessManager::get() is not the usual way to do that.
    Reply send(const QByteArray &method, QNetworkRequest r, const QByteArray &body = {})
    {
        return wait(network_.sendCustomRequest(r, method, body));
    }

    // Sends no token. Decks, asset lists and downloads can be read without signing in, and tests
    // use this to look at the result of a refused write.
    Reply get(const QString &path) { return send("GET", request(path)); }

    // The client's publish request.
    Reply publish(const QByteArray &deckJson, const QByteArray &token)
    {
        QNetworkRequest r = request(QStringLiteral("/api/decks"), token);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
        return send("POST", r, deckJson);
    }

    // The words searched for travel as plain UTF-8 text in the body of a GET, not as a JSON string
    // and not in the URL.
    Reply search(const QString &query)
    {
        QNetworkRequest r = request(QStringLiteral("/api/decks/search"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
        return send("GET", r, query.toUtf8());
    }

    // The client's asset upload: one part "file" with the stored file name.
    Reply upload(qint64 serverId, const QByteArray &filename, const QByteArray &bytes, const QByteArray &token)
    {
        // Created without a parent, because the reply that will own it does not exist before
        // post() returns.
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        // The name goes into the header exactly as given, with no escaping, so that
        // badAssetNamesRefused() can send slashes, dots and control characters.
        part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + filename + '"');
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        part.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        part.setBody(bytes);
        multipart->append(part);
        QNetworkReply *reply =
            network_.post(request(QStringLiteral("/api/decks/%1/assets").arg(serverId), token), multipart);
        // The network manager reads from the multipart while sending, so it must live as long as
        // the reply. As a child of the reply it is deleted together with it, through the
        // deleteLater() in wait().
        multipart->setParent(reply);
        return wait(reply);
    }

    // The server in development mode keeps its client secret in the data directory. It is read
    // again at each call rather than remembered, so the value is the one on disk at that moment.
    QByteArray clientSecret() const { return readFile(dataDir_.path() + QStringLiteral("/dev-client-secret")); }
    // The private key the development provider signs with. Having it lets a test sign claims of
    // its own choice that the server accepts as the provider's, which the provider's pages would
    // not allow.
    RsaKey devKey() const { return RsaKey::fromPrivatePem(readFile(dataDir_.path() + QStringLiteral("/dev-identity-key.pem"))); }

    // Plays the browser on the authorization page, then the program at the token endpoint.
    QByteArray idTokenThroughProvider(const QString &account = {})
    {
        // 96 random bytes become 128 base64url characters, the longest code_verifier that PKCE
        // allows. tokenEndpointRefuses() uses 64 bytes, so a shorter one is covered as well.
        const QByteArray verifier = base64url(secureRandom(96));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), clientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
        // The provider first sees only the hash of the verifier. The verifier itself follows in
        // tokenRequest(), which ties the code to whoever began the sign-in.
        query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(base64url(sha256(verifier))));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("scope"), QStringLiteral("email openid"));
        if (!account.isEmpty())
            query.addQueryItem(QStringLiteral("login_hint"), account);
        // If a step fails, the code is empty, the token request is refused and the answer has no
        // id_token. The result is then an empty array, which callers can test for.
        const QString code = authorize(query);
        const Reply token = tokenRequest(code, redirectUri, verifier, clientSecret());
        return token.object().value(QLatin1String("id_token")).toString().toLatin1();
    }

    // Shows the page, presses its button and gives the code of the redirect.
    QString authorize(const QUrlQuery &query)
    {
        // Does by hand what a browser does: loads the form, sends its hidden fields back unchanged
        // and reads the redirect. An empty result means one of these steps did not go as expected.
        const Reply page = get(QStringLiteral("/dev/oauth/authorize?") + query.toString(QUrl::FullyEncoded));
        if (page.status != 200 || !page.body.contains("Sign in to Quennel as"))
            return {};
        QUrlQuery form;
        // Matches the exact order of attributes and the double quotes in the page's markup. If the
        // page writes its inputs another way, no field is found and the form goes out empty.
        static const QRegularExpression input(QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
        for (const auto &m : input.globalMatch(QString::fromUtf8(page.body))) {
            // The value is first freed of its HTML escape, so &amp; becomes &, and then
            // percent-encoded. QUrlQuery takes its values as already encoded, so a bare & inside
            // one could be read as the start of the next field.
            form.addQueryItem(m.captured(1), QString::fromUtf8(QUrl::toPercentEncoding(m.captured(2).replace(QStringLiteral("&amp;"), QStringLiteral("&")))));
        }
        QNetworkRequest r = request(QStringLiteral("/dev/oauth/authorize"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        const Reply redirect = send("POST", r, form.toString(QUrl::FullyEncoded).toUtf8());
        const QUrl target(QString::fromUtf8(redirect.location));
        // The redirect must lead to exactly the address that was asked for. The query is removed
        // before comparing because it carries the code.
        if (redirect.status != 302 || target.adjusted(QUrl::RemoveQuery).toString() != redirectUri)
            return {};
        return QUrlQuery(target).queryItemValue(QStringLiteral("code"));
    }

    // All four values that can make the exchange fail are parameters, so tokenEndpointRefuses()
    // can spoil one and leave the other three right.
    Reply tokenRequest(const QString &code, const QString &redirect, const QByteArray &verifier, const QByteArray &secret)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
        form.addQueryItem(QStringLiteral("code"), code);
        form.addQueryItem(QStringLiteral("redirect_uri"), QString::fromUtf8(QUrl::toPercentEncoding(redirect)));
        form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
        QNetworkRequest r = request(QStringLiteral("/dev/oauth/token"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        // HTTP Basic authentication: the client id and the secret joined by a colon, in Base64.
        // The secret is not part of the form.
        r.setRawHeader("Authorization", "Basic " + (clientId.toUtf8() + ':' + secret).toBase64());
        return send("POST", r, form.toString(QUrl::FullyEncoded).toUtf8());
    }

    // Trades an ID token for a session token. The answer is returned whole, because the tests look
    // at its status as well as at the token inside.
    Reply backendSignIn(const QByteArray &idToken)
    {
        QNetworkRequest r = request(QStringLiteral("/api/auth/google"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
        return send("POST", r, QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(idToken)}}).toJson(QJsonDocument::Compact));
    }

    // Runs the whole sign-in: authorization page, token endpoint, then the server's own sign-in.
    // Each call makes a new session. Without an account name the provider's default account is
    // used, so two plain calls act for the same account.
    QByteArray sessionToken(const QString &account = {})
    {
        return backendSignIn(idTokenThroughProvider(account)).object().value(QLatin1String("token")).toString().toLatin1();
    }

    // Claims as the provider would sign them for this server.
    QJsonObject claims() const
    {
        // Valid as they stand for ten minutes. Tests change single fields before signing, so a
        // refusal can be traced to that field.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return {{QStringLiteral("iss"), base_}, {QStringLiteral("aud"), clientId},
                {QStringLiteral("sub"), QStringLiteral("matrix-user")}, {QStringLiteral("email"), QStringLiteral("m@quennel.test")},
                {QStringLiteral("iat"), now}, {QStringLiteral("exp"), now + 600}};
    }

    // Every call builds a new deck, so two calls with one name are two decks to the server. To
    // publish the same deck twice, keep the bytes and send them again, as publishFetchAndAssets()
    // does.
    static QByteArray deckJson(const QString &name)
    {
        Deck deck(name);
        deck.list->push_back(std::make_shared<QNCard>("front <b>x</b>", "back"));
        return deck.toJson();
    }

    // Publishes a deck and gives its serverId (0 on failure).
    qint64 published(const QString &name, const QByteArray &token)
    {
        // A refused publish has no serverId in its answer, and toInteger() then gives 0. Real
        // numbers are above 0.
        return publish(deckJson(name), token).object().value(QLatin1String("serverId")).toInteger();
    }

private Q_SLOTS:
    void initTestCase() { start(); }
    // This also checks that the process ends cleanly after all the requests the tests have made.
    void cleanupTestCase() { stop(); }

    void signInThroughDevelopmentProvider()
    {
        const QByteArray idToken = idTokenThroughProvider();
        QVERIFY(!idToken.isEmpty());
        const Reply reply = backendSignIn(idToken);
        QCOMPARE(reply.status, 200);
        const QByteArray token = reply.object().value(QLatin1String("token")).toString().toLatin1();
        // The token is 32 random bytes behind its base64url form. unknownSessionTokenRefused()
        // makes one of the same shape that was never given out.
        QCOMPARE(fromBase64url(token).value().size(), 32);
        QVERIFY(sessionToken() != token);  // fresh at every sign-in
        // The token is kept only as a hash.
        QVERIFY(!readFile(dataDir_.path() + QStringLiteral("/exchange.sqlite")).contains(token));
        // In write-ahead mode SQLite can leave the newest rows in this file until a checkpoint, so
        // the database file alone would not prove that the token is missing from the disk.
        QVERIFY(!readFile(dataDir_.path() + QStringLiteral("/exchange.sqlite-wal")).contains(token));
        QCOMPARE(publish(deckJson(QStringLiteral("signed in")), token).status, 200);
    }

    // A wrong secret means the client itself is not known, hence 401. In the other rows the client
    // is known but its code is not good for a token, hence 400.
    void tokenEndpointRefuses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong client secret") << "secret" << 401;
        QTest::newRow("wrong code_verifier") << "verifier" << 400;
        QTest::newRow("other redirect_uri") << "redirect" << 400;
        QTest::newRow("code used twice") << "reuse" << 400;
        QTest::newRow("unknown code") << "code" << 400;
    }

    void tokenEndpointRefuses()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        const QByteArray verifier = base64url(secureRandom(64));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), clientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
        query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(base64url(sha256(verifier))));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        const QString code = authorize(query);
        QVERIFY(!code.isEmpty());
        // Spends the code first and checks that this works, so the request below is the second use
        // and nothing else is wrong with it.
        if (change == QLatin1String("reuse"))
            QCOMPARE(tokenRequest(code, redirectUri, verifier, clientSecret()).status, 200);
        // Each row spoils at most one argument. For "reuse" all four are right, and the refusal
        // can only come from the code being spent.
        const Reply reply = tokenRequest(change == QLatin1String("code") ? QStringLiteral("x") + code : code,
                                         change == QLatin1String("redirect") ? redirectUri + QStringLiteral("/x") : redirectUri,
                                         change == QLatin1String("verifier") ? base64url(secureRandom(64)) : verifier,
                                         change == QLatin1String("secret") ? QByteArray("guess") : clientSecret());
        QCOMPARE(reply.status, status);
        // The status alone would not show a token slipped into the body of a refusal.
        QVERIFY(!reply.object().contains(QLatin1String("id_token")));
    }

    void authorizeSendsOnlyToLoopback_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("remote host") << "http://example.com:8888";
        QTest::newRow("https elsewhere") << "https://attacker.test/cb";
        QTest::newRow("user info") << "http://evil@127.0.0.1:8888";
    }

    void authorizeSendsOnlyToLoopback()
    {
        QFETCH(QString, uri);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), clientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromUtf8(QUrl::toPercentEncoding(uri)));
        // The challenge has the proper form, so redirect_uri is the only thing wrong with the
        // request. No verifier is ever sent for it.
        query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(base64url(sha256("v"))));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        const Reply page = get(QStringLiteral("/dev/oauth/authorize?") + query.toString(QUrl::FullyEncoded));
        QCOMPARE(page.status, 400);
        // The refusal must be shown on the page itself. A Location header would send the browser
        // to the very address being refused.
        QVERIFY(page.location.isEmpty());
    }

    // The "valid" row is the control: it shows that claims() signed with devKey() are accepted, so
    // the 401 in the other rows comes from the change each of them makes.
    void idTokenMatrix_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::newRow("valid") << "" << 200;
        QTest::newRow("bad signature") << "key" << 401;
        QTest::newRow("wrong audience") << "aud" << 401;
        QTest::newRow("wrong issuer") << "iss" << 401;
        QTest::newRow("expired") << "exp" << 401;
        QTest::newRow("tampered claims") << "tamper" << 401;
        QTest::newRow("not a token") << "garbage" << 401;
    }

    void idTokenMatrix()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QJsonObject c = claims();
        if (change == QLatin1String("aud"))
            c[QStringLiteral("aud")] = QStringLiteral("someone-else");
        if (change == QLatin1String("iss"))
            c[QStringLiteral("iss")] = QStringLiteral("https://accounts.google.com");
        // Both times move, so the token reads as issued two hours ago and expired one hour ago.
        // Its lifetime stays sensible and only its age is wrong.
        if (change == QLatin1String("exp")) {
            c[QStringLiteral("iat")] = QDateTime::currentSecsSinceEpoch() - 7200;
            c[QStringLiteral("exp")] = QDateTime::currentSecsSinceEpoch() - 3600;
        }
        // The "key" row signs the same claims with a newly made key, so the signature is well
        // formed but does not belong to the provider.
        QByteArray idToken = signJwt(change == QLatin1String("key") ? RsaKey::generate() : devKey(), c);
        if (change == QLatin1String("tamper")) {
            QJsonObject other = c;
            other[QStringLiteral("sub")] = QStringLiteral("someone-else");
            // A JWT is header, claims and signature joined by dots. Only the middle piece is
            // exchanged, so the old signature stands over claims it was not made for.
            const QList<QByteArray> pieces = idToken.split('.');
            idToken = pieces[0] + '.' + base64url(QJsonDocument(other).toJson(QJsonDocument::Compact)) + '.' + pieces[2];
        }
        // Has the three pieces of a token but no JSON in them, so it must be refused while being
        // read, before any signature could be checked.
        if (change == QLatin1String("garbage"))
            idToken = "a.b.c";
        const Reply reply = backendSignIn(idToken);
        QCOMPARE(reply.status, status);
        const QByteArray token = reply.object().value(QLatin1String("token")).toString().toLatin1();
        // A session token is there exactly when the sign-in succeeded.
        QCOMPARE(token.isEmpty(), status != 200);
        if (status != 200)
            QVERIFY(!reply.body.isEmpty());
    }

    void unknownSessionTokenRefused_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("random") << base64url(secureRandom(32));
    }

    void unknownSessionTokenRefused()
    {
        QFETCH(QByteArray, token);
        // The deck exists and belongs to a signed-in account, so the upload below fails because of
        // its token and not because its target is missing.
        const qint64 serverId = published(QStringLiteral("owned"), sessionToken());
        QVERIFY(serverId > 0);
        QCOMPARE(publish(deckJson(QStringLiteral("x")), token).status, 401);
        QCOMPARE(upload(serverId, assetKey(1) + "-a.png", "bytes", token).status, 401);
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array().size(), 0);
    }

    void publishFetchAndAssets()
    {
        const QByteArray token = sessionToken();
        // Accented letters, quotes and a long dash check that the name survives JSON and UTF-8 on
        // the way in and out. The time keeps it apart from other decks.
        const QString name = QStringLiteral("Épreuves \"quoted\" — %1").arg(QDateTime::currentMSecsSinceEpoch());
        const QByteArray body = deckJson(name);
        const Reply reply = publish(body, token);
        QCOMPARE(reply.status, 200);
        const QJsonObject alias = reply.object();
        // A deck has two identities: the id it carries in its own JSON, and the serverId the
        // server gives it, which is the one used in the paths.
        QCOMPARE(alias.value(QLatin1String("id")).toString(), Deck::fromJson(body).value()->uniqueId.toString());
        QCOMPARE(alias.value(QLatin1String("name")).toString(), name);
        const qint64 serverId = alias.value(QLatin1String("serverId")).toInteger();
        QVERIFY(serverId > 0);
        // Publishing it again replaces it under the same number.
        QCOMPARE(publish(body, token).object().value(QLatin1String("serverId")).toInteger(), serverId);

        const Reply fetched = get(QStringLiteral("/api/decks/%1").arg(serverId));
        QCOMPARE(fetched.status, 200);
        // Compared byte for byte, so a server that parsed the deck and wrote it out again with
        // other spacing or order would fail here.
        QCOMPARE(fetched.body, body);

        const QByteArray picture = secureRandom(300'000);
        const QByteArray sound = "RIFF sound \0 bytes";
        const QList<std::pair<QByteArray, QByteArray>> files{{assetKey(7) + "-cat picture.png", picture},
                                                              {assetKey(8) + "-son é.wav", sound}};
        for (const auto &[filename, bytes] : files)
            QCOMPARE(upload(serverId, filename, bytes, token).status, 200);

        const Reply list = get(QStringLiteral("/api/decks/%1/assets").arg(serverId));
        QCOMPARE(list.status, 200);
        // The list must come in upload order, as entry i is compared with file i below.
        QCOMPARE(list.array().size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QJsonObject entry = list.array().at(i).toObject();
            QCOMPARE(entry.value(QLatin1String("filename")).toString(), QString::fromUtf8(files[i].first));
            // The path holds the asset's number from the list. The file name plays no part in
            // finding it.
            const Reply download = get(QStringLiteral("/api/decks/%1/assets/%2").arg(serverId).arg(entry.value(QLatin1String("id")).toString()));
            QCOMPARE(download.status, 200);
            QCOMPARE(download.body, files[i].second);
        }
    }

    void replacedAssetServesItsNewBytes()
    {
        const QByteArray token = sessionToken();
        const qint64 serverId = published(QStringLiteral("replaced asset"), token);
        const QByteArray name = assetKey(9) + "-changing.png";
        const QByteArray before = secureRandom(200'000);
        const QString assetId = upload(serverId, name, before, token).object().value(QLatin1String("id")).toString();
        const QString path = QStringLiteral("/api/decks/%1/assets/%2").arg(serverId).arg(assetId);
        QCOMPARE(get(path).body, before);
        // Reading it twice lets the second answer come from a copy kept in memory. If such a copy
        // outlived the replacement, the old path would still answer below.
        QCOMPARE(get(path).body, before);

        // A new number, so that nothing once answered under a number changes.
        const QByteArray after = secureRandom(150'000);
        const QString newId = upload(serverId, name, after, token).object().value(QLatin1String("id")).toString();
        QVERIFY(newId != assetId);
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets/%2").arg(serverId).arg(newId)).body, after);
        // The old number is gone rather than pointing to the new file, although its bytes were
        // served a moment ago.
        QCOMPARE(get(path).status, 404);
        const QJsonArray listed = get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().toObject().value(QLatin1String("id")).toString(), newId);
    }

    void simultaneousDownloadsArriveWhole()
    {
        const QByteArray token = sessionToken();
        const qint64 serverId = published(QStringLiteral("downloads"), token);
        // One small enough to be kept in memory, one read from its file as it is sent.
        const QList<QByteArray> files{secureRandom(1'000'000), secureRandom(limits::cachedAssetBytes + 300'000)};
        QStringList paths;
        for (qsizetype i = 0; i < files.size(); ++i) {
            // The key differs per file, 0 and 1, so the second upload does not replace the first.
            const Reply up = upload(serverId, assetKey(int(i)) + "-big.bin", files[i], token);
            QCOMPARE(up.status, 200);
            paths.append(QStringLiteral("/api/decks/%1/assets/%2").arg(serverId).arg(up.object().value(QLatin1String("id")).toString()));
        }
        QList<QNetworkReply *> replies;
        // All six requests are started before any is awaited, and they alternate between the two
        // files. QNetworkAccessManager opens up to six connections to one host, so they can all
        // run at the same time.
        for (int i = 0; i < 6; ++i)
            replies.append(network_.get(request(paths[i % 2])));
        for (int i = 0; i < 6; ++i) {
            // Later replies may finish while an earlier one is awaited, and wait() takes those at
            // once.
            const Reply download = wait(replies[i]);
            QCOMPARE(download.status, 200);
            QVERIFY(download.body == files[i % 2]);
        }
    }

private:
    // Publishes a deck with a 16 MiB asset and asks for that asset on a raw connection
    // without reading it, so the download is still going out when the next request comes.
    struct LongDownload {
        // Stays 0 when the download could not be started, and that is what the tests check.
        qint64 serverId = 0;
        QByteArray bytes;
        // A complete Host header line with its line end, ready to be put into further requests on
        // the same connection.
        QByteArray host;
    };
    LongDownload startLongDownload(QTcpSocket &socket, const QByteArray &deck, const QByteArray &token)
    {
        LongDownload download;
        download.serverId = publish(deck, token).object().value(QLatin1String("serverId")).toInteger();
        // 16 MiB is meant to be more than the socket buffers take in, so the server has to stop in
        // the middle of sending until the test reads.
        download.bytes = secureRandom(16 * 1024 * 1024);
        const Reply up = upload(download.serverId, assetKey(4) + "-long.bin", download.bytes, token);
        if (up.status != 200)
            return {};
        // A raw socket lets the test put a second request on the same connection before reading
        // the first answer. QNetworkAccessManager would read by itself and choose its own
        // connections.
        socket.connectToHost(QUrl(base_).host(), quint16(QUrl(base_).port()));
        if (!socket.waitForConnected(10000))
            return {};
        download.host = "Host: " + QUrl(base_).authority().toLatin1() + "\r\n";
        socket.write("GET /api/decks/" + QByteArray::number(download.serverId) + "/assets/"
                     + up.object().value(QLatin1String("id")).toString().toLatin1() + " HTTP/1.1\r\n" + download.host + "\r\n");
        socket.waitForBytesWritten(10000);
        // Blocks the thread instead of running the event loop, so Qt does not read from the socket
        // meanwhile. The server gets time to begin the download and fill the buffers.
        QThread::msleep(300);
        return download;
    }

private Q_SLOTS:
    void answersFollowALongDownloadInOrder()
    {
        const QByteArray deck = deckJson(QStringLiteral("after the download"));
        QTcpSocket socket;
        const LongDownload started = startLongDownload(socket, deck, sessionToken());
        QVERIFY(started.serverId > 0);
        // Sent while the download is still unread. HTTP/1.1 demands answers in the order of the
        // requests, so the deck must not appear before the last byte of the asset.
        socket.write("GET /api/decks/" + QByteArray::number(started.serverId) + " HTTP/1.1\r\n" + started.host + "\r\n");
        QVERIFY(socket.waitForBytesWritten(10000));

        // Both calls of readAnswer() get the same buffer, because one read from the socket can
        // bring the end of the first answer together with the start of the second.
        QByteArray pending;
        const auto download = readAnswer(socket, pending);
        QVERIFY(download);
        QVERIFY(download->head.startsWith("HTTP/1.1 200"));
        QVERIFY(download->body == started.bytes);
        const auto fetched = readAnswer(socket, pending);
        QVERIFY(fetched);
        QVERIFY(fetched->head.startsWith("HTTP/1.1 200"));
        QCOMPARE(fetched->body, deck);
    }

    void refusalFollowsALongDownload()
    {
        const QByteArray token = sessionToken();
        QTcpSocket socket;
        const LongDownload started = startLongDownload(socket, deckJson(QStringLiteral("refused after")), token);
        QVERIFY(started.serverId > 0);
        // Announces a body one byte over the limit and never sends it. The server has to refuse
        // from the headers alone, and a server that waited for the body would leave the test
        // without a second answer.
        socket.write("POST /api/decks HTTP/1.1\r\n" + started.host + "Authorization: Bearer " + token + "\r\nContent-Length: "
                     + QByteArray::number(limits::deckBytes + 1) + "\r\nExpect: 100-continue\r\n\r\n");
        QVERIFY(socket.waitForBytesWritten(10000));

        QByteArray pending;
        const auto download = readAnswer(socket, pending);
        QVERIFY(download);
        QVERIFY(download->head.startsWith("HTTP/1.1 200"));
        QVERIFY(download->body == started.bytes);
        const auto refusal = readAnswer(socket, pending);
        QVERIFY(refusal);
        // The refusal must wait its turn as well: written at once, it would land in the middle of
        // the asset's bytes. The head is printed on failure to show what came instead.
        QVERIFY2(refusal->head.startsWith("HTTP/1.1 413"), refusal->head.constData());
    }

    void assetCacheKeepsTheLatestWithinItsBudget()
    {
        // A budget of 10 bytes in all and at most 6 for one file.
        AssetCache cache(10, 6);
        cache.insert(1, "aaaa");
        cache.insert(2, "bbb");
        // The lookup counts as a use and makes entry 1 newer than entry 2. Without it, entry 1
        // would be the oldest and would be dropped below in place of 2.
        QVERIFY(cache.find(1));
        cache.insert(3, "ccc");
        // Entries 1 to 3 hold 4 + 3 + 3 = 10 bytes, just the budget. Two more make 12, and
        // dropping the 3 bytes of entry 2 leaves the 9 checked below.
        cache.insert(4, "dd");  // over the budget: the one served longest ago goes
        QVERIFY(!cache.find(2));
        QCOMPARE(cache.find(1).value_or(""), QByteArray("aaaa"));
        QCOMPARE(cache.find(3).value_or(""), QByteArray("ccc"));
        QCOMPARE(cache.find(4).value_or(""), QByteArray("dd"));
        QCOMPARE(cache.bytes(), 9);
        // Seven bytes are over the 6 allowed for one file. It must be turned away without pushing
        // others out: after entry 3 is forgotten, 9 - 3 = 6 bytes remain, which are entries 1 and
        // 4.
        cache.insert(5, "eeeeeee");  // larger than any kept file
        QVERIFY(!cache.find(5));
        cache.forget(3);
        QVERIFY(!cache.find(3));
        QCOMPARE(cache.bytes(), 6);
    }

    // The names in braces are filled in by the test, since the numbers exist only after it has
    // published its decks.
    void unknownThingsAreNotFound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("deck") << "/api/decks/{unknown}";
        QTest::newRow("asset list") << "/api/decks/{unknown}/assets";
        QTest::newRow("asset of an unknown deck") << "/api/decks/{unknown}/assets/1";
        // Both numbers exist, but the asset belongs to the other deck. An asset must be looked up
        // together with its deck, not by its own number alone.
        QTest::newRow("asset of another deck") << "/api/decks/{other}/assets/{asset}";
        QTest::newRow("unknown asset") << "/api/decks/{deck}/assets/{unknown}";
        QTest::newRow("not a number") << "/api/decks/abc";
        QTest::newRow("negative") << "/api/decks/-1";
        // Far above 9223372036854775807, the largest qint64, so it must fail as a number and not
        // wrap round to some existing deck.
        QTest::newRow("huge") << "/api/decks/99999999999999999999999";
        QTest::newRow("other path") << "/api/other";
    }

    void unknownThingsAreNotFound()
    {
        QFETCH(QString, path);
        const QByteArray token = sessionToken();
        const qint64 withAsset = published(QStringLiteral("with asset"), token);
        const qint64 without = published(QStringLiteral("without"), token);
        const Reply up = upload(withAsset, assetKey(1) + "-a.png", "a", token);
        QCOMPARE(up.status, 200);
        const QString assetId = up.object().value(QLatin1String("id")).toString();
        QVERIFY(!assetId.isEmpty());
        // The "without" deck is published last and so has the highest number yet. Adding 1000
        // gives one that no deck has.
        const QString target = QString(path)
                                   .replace(QStringLiteral("{unknown}"), QString::number(without + 1000))
                                   .replace(QStringLiteral("{other}"), QString::number(without))
                                   .replace(QStringLiteral("{deck}"), QString::number(withAsset))
                                   .replace(QStringLiteral("{asset}"), assetId);
        QCOMPARE(get(target).status, 404);
    }

    void searchOrdersMatches()
    {
        const QByteArray token = sessionToken();
        // A word no other test uses, so that only these decks match.
        const QString word = QStringLiteral("Zq%1").arg(QDateTime::currentMSecsSinceEpoch());
        // The list covers each rank twice, in mixed case, plus one name that must not be found.
        // Searching the lower-case word, entries 6 and 2 match exactly, 3 and 0 begin with it, 5
        // and 1 hold it further in, and 4 drops out. The later of each pair comes first.
        const QStringList publishOrder{word + QStringLiteral(" verbs"), QStringLiteral("Old ") + word, word,
                                       word + QStringLiteral(" nouns"), QStringLiteral("unrelated"),
                                       QStringLiteral("more ") + word.toUpper() + QStringLiteral(" words"), word.toLower()};
        QList<qint64> ids;
        for (const QString &name : publishOrder)
            ids.append(published(name, token));
        // Exact matches, then prefixes, then the rest; newest first within each.
        const QList<qint64> expected{ids[6], ids[2], ids[3], ids[0], ids[5], ids[1]};

        const Reply reply = search(word.toLower());
        QCOMPARE(reply.status, 200);
        QList<qint64> got;
        for (const QJsonValue &v : reply.array()) {
            const QJsonObject alias = v.toObject();
            // The deck's own id is text while serverId is a number, and clients depend on that
            // difference.
            QVERIFY(alias.value(QLatin1String("id")).isString());
            QVERIFY(alias.value(QLatin1String("name")).toString().contains(word, Qt::CaseInsensitive));
            got.append(alias.value(QLatin1String("serverId")).toInteger());
        }
        QCOMPARE(got, expected);
    }

    void searchIgnoresCaseBeyondAscii()
    {
        const QByteArray token = sessionToken();
        // Lower case turns É into é and Ÿ into ÿ. The built-in LIKE of SQLite folds only ASCII
        // letters, so a search resting on it alone would miss this deck.
        const QString word = QStringLiteral("ÉCOLE%1Ÿ").arg(QDateTime::currentMSecsSinceEpoch());
        const qint64 id = published(word, token);
        const QJsonArray found = search(word.toLower()).array();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).toObject().value(QLatin1String("serverId")).toInteger(), id);
    }

    void searchWantsTheWholeQueryInOrder()
    {
        const QByteArray token = sessionToken();
        // Take the word as Qv123, so the query is abqv123. The first name, "Qv123 abqv", holds abq
        // and bqv at its end and qv1, v12 and 123 at its start. A search that only compared
        // three-letter pieces would report it, though the query is nowhere in it as a whole.
        const QString word = QStringLiteral("Qv%1").arg(QDateTime::currentMSecsSinceEpoch());
        // Every three letters of "ab<word>" in a row, but never the whole.
        QVERIFY(published(word + QStringLiteral(" abqv"), token) > 0);
        // This name holds the query in one piece, at its start, and must be the only one found.
        const qint64 match = published(QStringLiteral("ab") + word + QStringLiteral(" deck"), token);
        const QJsonArray found = search(QStringLiteral("ab") + word.toLower()).array();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).toObject().value(QLatin1String("serverId")).toInteger(), match);
        // Under three letters a query is still found anywhere in a name.
        QVERIFY(search(QStringLiteral("ab")).array().size() > 0);
    }

    void searchGivesAtMostTheLimit()
    {
        const QByteArray token = sessionToken();
        const QString word = QStringLiteral("Many%1").arg(QDateTime::currentMSecsSinceEpoch());
        QList<qint64> ids;
        // Five more decks than a search may return. All names begin with the word, so they rank
        // alike and only their age decides the order.
        for (int i = 0; i < limits::searchResults + 5; ++i)
            ids.append(published(QStringLiteral("%1 %2").arg(word).arg(i), token));
        const QJsonArray found = search(word).array();
        QCOMPARE(found.size(), limits::searchResults);
        // The newest are kept.
        QCOMPARE(found.first().toObject().value(QLatin1String("serverId")).toInteger(), ids.last());
        // Newest first, the results run from the last deck down. The five oldest, ids[0] to
        // ids[4], fall off and ids[5] closes the list.
        QCOMPARE(found.last().toObject().value(QLatin1String("serverId")).toInteger(), ids[5]);
    }

    // Most of these bodies are readable JSON and differ from a deck in one place, so the server
    // has to check the shape and types down to the cards and not just whether it parses.
    void nonDeckBodiesRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("{\"name\":");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("card") << QByteArray(R"({"front":"f","back":"b","id":"x","type":"card"})");
        QTest::newRow("name not text") << QByteArray(R"({"name":5,"list":[],"type":"item"})");
        QTest::newRow("list not array") << QByteArray(R"({"name":"n","list":{},"type":"item"})");
        QTest::newRow("bad card inside") << QByteArray(R"({"name":"n","list":[{"front":1,"type":"card"}],"type":"item"})");
        QTest::newRow("empty") << QByteArray();
    }

    void nonDeckBodiesRefused()
    {
        QFETCH(QByteArray, body);
        const QByteArray token = sessionToken();
        // A search for one letter matches anywhere in a name. A deck "n" stored by mistake would
        // be an exact match and the newest, so it would show at the top and change this answer.
        const QByteArray before = search(QStringLiteral("n")).body;
        QCOMPARE(publish(body, token).status, 400);
        QCOMPARE(search(QStringLiteral("n")).body, before);
    }

    // Apart from the absolute path, the names keep the form of key, dash and base name and break
    // one rule each. The last rows hold characters that cannot be seen, which could make a name
    // look like another.
    void badAssetNamesRefused_data()
    {
        QTest::addColumn<QByteArray>("filename");
        QTest::newRow("parent folder") << assetKey(1) + "-../escape.png";
        QTest::newRow("only dots") << assetKey(1) + "-..";
        QTest::newRow("slash") << assetKey(1) + "-a/b.png";
        QTest::newRow("absolute") << QByteArray("/etc/passwd");
        QTest::newRow("backslash") << assetKey(1) + "-a\\b.png";
        // The length 8 is given because the text has a NUL in it. Without it the array would end
        // after "-a" and the row would send a harmless name.
        QTest::newRow("NUL") << assetKey(1) + QByteArray("-a\0b.png", 8);
        // 32 digits, a dash and assetNameBytes letters make 33 bytes too many.
        // longestNameAccepted() covers the exact limit.
        QTest::newRow("too long") << assetKey(1) + '-' + QByteArray(limits::assetNameBytes, 'x');
        // Cuts one digit off, leaving 31.
        QTest::newRow("key too short") << assetKey(1).mid(1) + "-a.png";
        QTest::newRow("key not digits") << QByteArray(32, 'a') + "-a.png";
        QTest::newRow("no base name") << assetKey(1) + '-';
        // U+202E makes the text after it display from right to left, so "gnp.exe" would be shown
        // as "exe.png" and a program would look like a picture.
        QTest::newRow("right-to-left override") << assetKey(1) + "-a\u202egnp.exe";
        QTest::newRow("zero width space") << assetKey(1) + "-a\u200b.png";
    }

    void badAssetNamesRefused()
    {
        QFETCH(QByteArray, filename);
        const QByteArray token = sessionToken();
        const qint64 serverId = published(QStringLiteral("names"), token);
        QCOMPARE(upload(serverId, filename, "bytes", token).status, 400);
        // The list shows only what the server has recorded. The folder is looked at too, because a
        // file written before the refusal would not be in the list.
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array().size(), 0);
        // Nothing but numbered files lands in the assets folder.
        for (const QString &name : QDir(dataDir_.path() + QStringLiteral("/assets")).entryList(QDir::Files))
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+$")).match(name).hasMatch(), qPrintable(name));
    }

    void longestNameAccepted()
    {
        const QByteArray token = sessionToken();
        const qint64 serverId = published(QStringLiteral("long name"), token);
        // 32 digits, a dash and assetNameBytes - 33 letters come to exactly assetNameBytes, the
        // longest name that must pass.
        const QByteArray name = assetKey(2) + '-' + QByteArray(limits::assetNameBytes - 33, 'y');
        QCOMPARE(upload(serverId, name, "bytes", token).status, 200);
    }

    void anotherAccountsUploadRefused()
    {
        const qint64 serverId = published(QStringLiteral("mine"), sessionToken(QStringLiteral("owner@quennel.test")));
        const QByteArray other = sessionToken(QStringLiteral("other@quennel.test"));
        // An empty token would be sent as no token at all, and the refusal would then say nothing
        // about who owns the deck.
        QVERIFY(!other.isEmpty());
        // 403 and not 401: the session is valid, but the deck belongs to another account.
        QCOMPARE(upload(serverId, assetKey(3) + "-a.png", "bytes", other).status, 403);
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array().size(), 0);
    }

    void oversizedBodiesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::newRow("deck") << "deck" << limits::deckBytes + 1;
        // The file alone is larger than the limit for the whole request, so the size of the
        // request is enough to refuse it.
        QTest::newRow("asset") << "asset" << limits::assetBytes + limits::multipartOverhead + 1;
        // One byte too much in the file, while the allowance for the multipart framing can still
        // cover the whole request. The server must measure the file itself to catch this.
        QTest::newRow("asset content") << "asset" << limits::assetBytes + 1;
        QTest::newRow("sign-in") << "auth" << limits::smallBodyBytes + 1;
    }

    void oversizedBodiesRefused()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        const QByteArray token = sessionToken();
        const qint64 serverId = published(QStringLiteral("big"), token);
        // The oversized deck is called "big" too, so storing it would put it first in this answer.
        const QByteArray before = search(QStringLiteral("big")).body;
        Reply reply;
        if (kind == QLatin1String("deck")) {
            // A valid deck, but too large.
            Deck deck(QStringLiteral("big"));
            // The card's front alone has the forbidden size, and the JSON around it adds a little
            // more.
            deck.list->push_back(std::make_shared<QNCard>(QByteArray(size, 'a'), "b"));
            reply = publish(deck.toJson(), token);
        } else if (kind == QLatin1String("asset")) {
            reply = upload(serverId, assetKey(4) + "-big.bin", QByteArray(size, 'z'), token);
        } else {
            reply = backendSignIn(QByteArray(size, 'a'));
        }
        QCOMPARE(reply.status, 413);
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).array().size(), 0);
        QCOMPARE(search(QStringLiteral("big")).body, before);
    }

private:
    // A server outside development, trusting the keys published at jwksUrl.
    std::unique_ptr<QProcess> launchGoogleMode(const QTemporaryDir &dir, const QString &jwksUrl, QString &base)
    {
        // Leaves out --dev-identity and gives the client id the claims name as audience. The
        // result belongs to the caller, who must end the process, since stop() handles only
        // server_.
        return launchExchange({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--google-client-id"), clientId, QStringLiteral("--google-jwks-url"), jwksUrl},
                      base);
    }

private Q_SLOTS:
    // Outside development the server trusts the keys published at the configured
    // address; here this test's development provider stands in for Google.
    void googleModeTrustsConfiguredKeys_data()
    {
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<int>("status");
        QTest::newRow("Google issuer") << "https://accounts.google.com" << true << 200;
        QTest::newRow("short Google issuer") << "accounts.google.com" << true << 200;
        // "dev" is replaced by base_ in the test. The key is trusted in this row and only the
        // issuer is wrong, so a good signature must not be enough.
        QTest::newRow("development issuer") << "dev" << true << 401;
        QTest::newRow("foreign key") << "https://accounts.google.com" << false << 401;
    }

    void googleModeTrustsConfiguredKeys()
    {
        QFETCH(QString, issuer);
        QFETCH(bool, ownKey);
        QFETCH(int, status);
        // Declared before the process, so that on an early return the process object goes first
        // and the directory after it.
        QTemporaryDir otherDir;
        QString otherBase;
        // The shared server publishes its public key at this address, and the second server
        // fetches it from there over HTTP. The shared server must therefore be running during this
        // test.
        auto google = launchGoogleMode(otherDir, base_ + QStringLiteral("/dev/oauth/certs"), otherBase);
        QVERIFY(google);
        QJsonObject c = claims();
        c[QStringLiteral("iss")] = issuer == QLatin1String("dev") ? base_ : issuer;
        const QByteArray idToken = signJwt(ownKey ? devKey() : RsaKey::generate(), c);
        // Built by hand, because request() would address the shared server at base_.
        QNetworkRequest r(QUrl(otherBase + QStringLiteral("/api/auth/google")));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
        const Reply reply = send("POST", r, QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(idToken)}}).toJson());
        QCOMPARE(reply.status, status);
        // The development provider is not served in this mode.
        QNetworkRequest certs(QUrl(otherBase + QStringLiteral("/dev/oauth/certs")));
        QCOMPARE(send("GET", certs).status, 404);
        google->terminate();
        QVERIFY(google->waitForFinished(10000));
        QCOMPARE(google->exitCode(), 0);
    }

    // A client that leaves while the server fetches the signing keys must not take the server down.
    void clientLeavingDuringAKeyFetch()
    {
        QTcpServer keyServer;  // answers the key fetch only when told to
        // No port is given, so the system picks a free one, and serverPort() passes it on to the
        // new server.
        QVERIFY(keyServer.listen(QHostAddress::LocalHost));
        QTemporaryDir otherDir;
        QString otherBase;
        auto google = launchGoogleMode(otherDir, QStringLiteral("http://127.0.0.1:%1/certs").arg(keyServer.serverPort()), otherBase);
        QVERIFY(google);
        QJsonObject c = claims();
        c[QStringLiteral("iss")] = QStringLiteral("https://accounts.google.com");
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(signJwt(devKey(), c))}})
                                    .toJson(QJsonDocument::Compact);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, QUrl(otherBase).port());
        QVERIFY(client.waitForConnected());
        client.write("POST /api/auth/google HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY(client.waitForBytesWritten());
        // The new server asks for the keys only because of the sign-in just sent. Once its
        // connection arrives here, the sign-in is known to be waiting for them.
        QVERIFY(keyServer.waitForNewConnection(10000));
        // The socket belongs to keyServer and is deleted with it.
        QTcpSocket *fetch = keyServer.nextPendingConnection();
        client.disconnectFromHost();
        QTest::qWait(300);  // the server notices the client is gone

        // The real keys are needed, so that the waiting sign-in goes through to the point where
        // the server would answer a client that has left.
        const QByteArray keys = send("GET", request(QStringLiteral("/dev/oauth/certs"))).body;
        fetch->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                     + QByteArray::number(keys.size()) + "\r\n\r\n" + keys);
        QVERIFY(fetch->waitForBytesWritten());
        fetch->disconnectFromHost();

        // This local name hides the search() helper, which would ask the shared server anyway. The
        // request must go to the server whose client has left.
        QNetworkRequest search(QUrl(otherBase + QStringLiteral("/api/decks/search")));
        // A full answer shows that the server still works after the keys arrived. Waiting for it
        // also runs the event loop, so the process state checked next is up to date.
        QCOMPARE(send("GET", search, "x").status, 200);
        QCOMPARE(google->state(), QProcess::Running);
        google->terminate();
        QVERIFY(google->waitForFinished(10000));
        QCOMPARE(google->exitCode(), 0);
    }

    void restartKeepsEverything()
    {
        const QByteArray token = sessionToken();
        const QString name = QStringLiteral("Kept %1").arg(QDateTime::currentMSecsSinceEpoch());
        const QByteArray body = deckJson(name);
        const qint64 serverId = publish(body, token).object().value(QLatin1String("serverId")).toInteger();
        const QByteArray bytes = secureRandom(100'000);
        QCOMPARE(upload(serverId, assetKey(5) + "-kept.png", bytes, token).status, 200);
        // The answers are kept as raw bytes and compared whole after the restart, so numbers,
        // names and order must all be the same.
        const QByteArray list = get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).body;
        const QByteArray found = search(name).body;
        // Issued before the restart and used only after it, to show that the signing key is read
        // back and not made anew.
        const QByteArray idToken = idTokenThroughProvider();

        // Same port: the provider's issuer is its address.
        stop();
        // The port is taken from base_ before start() writes the new address there. With another
        // port the issuer inside idToken would no longer match the server.
        start(QUrl(base_).port());

        QCOMPARE(get(QStringLiteral("/api/decks/%1").arg(serverId)).body, body);
        QCOMPARE(search(name).body, found);
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets").arg(serverId)).body, list);
        // Read from the list saved before the restart, so an old number has to lead to the same
        // bytes.
        const QString assetId = QJsonDocument::fromJson(list).array().at(0).toObject().value(QLatin1String("id")).toString();
        QCOMPARE(get(QStringLiteral("/api/decks/%1/assets/%2").arg(serverId).arg(assetId)).body, bytes);
        // The session and the provider's key outlive the restart.
        QCOMPARE(upload(serverId, assetKey(6) + "-later.png", "later", token).status, 200);
        QCOMPARE(backendSignIn(idToken).status, 200);
        // New numbers never reuse old ones.
        QVERIFY(published(name, token) > serverId);
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QUENNEL_TEST_MAIN(TestExchange)
#include "test_exchange.moc"
