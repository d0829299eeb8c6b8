// Sign-in at the exchange server as an attacker meets it: the real process on loopback,
// its development identity provider, and raw HTTP from chosen loopback addresses.

#include "core/records/deck.h"
#include "exchange/crypto/base64url.h"
#include "exchange/crypto/digest.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/identity/dev_identity.h"
#include "exchange/identity/jwt.h"
#include "support/quennel_test.h"
#include "support/temporary_postgres.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// Runs the real server program as a child process and checks sign-in from outside. A sign-in goes
// through the helpers in order: approval gets a code, codeExchange turns it into an ID token,
// signIn trades that for a session token, and publish shows whether the session is accepted. The
// requests travel through pipeline, which blocks until the answers are in. Most helpers return
// something empty on failure, so the calling test has to check. The tests share server_, port_ and
// dataDir_; one of them restarts the server, on the same port and data, and leaves it running for
// the rest.
const QString clientId = QStringLiteral("quennel-desktop");
// Given to the server through its environment in start and sent back by codeExchange; the two must
// agree.
const QByteArray clientSecret = "identity-test-secret";
const QString redirectUri = QStringLiteral("http://127.0.0.1:8888");
// Linux answers on all of 127/8: a second machine on the same loopback.
const QHostAddress otherClient(QStringLiteral("127.0.0.2"));

struct Reply {
    int status = -1;  // -1: no answer
    QByteArray head;
    QByteArray body;

    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    // The name must follow a line break, so the status line cannot match, and the value runs to
    // the next '\r'. A missing header gives an empty value, which pipeline then reads as a length
    // of 0. The name goes into the pattern unescaped, so it must hold no special characters.
    QByteArray header(const char *name) const
    {
        const QRegularExpression line(QStringLiteral("\r\n%1: ([^\r]*)").arg(QLatin1String(name)),
                                      QRegularExpression::CaseInsensitiveOption);
        return line.match(QString::fromLatin1(head)).captured(1).toLatin1();
    }
};

// Answers to requests sent one after another on one connection, without waiting in between.
QList<Reply> pipeline(quint16 port, const QList<QByteArray> &requests, const QHostAddress &from = QHostAddress::LocalHost)
{
    // A list shorter than the requests means that binding, connecting or waiting failed; the
    // answers received until then are kept. Answers are matched to requests by position alone.
    QList<Reply> replies;
    QTcpSocket socket;
    if (!socket.bind(from))
        return replies;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return replies;
    socket.write(requests.join());
    QByteArray pending;
    // One limit for the whole batch, not for each answer.
    QDeadlineTimer deadline(60000);
    static const QRegularExpression status(QStringLiteral("^HTTP/1\\.1 (\\d{3})"));
    while (replies.size() < requests.size()) {
        const qsizetype end = pending.indexOf("\r\n\r\n");
        Reply reply;
        reply.head = pending.left(end + 2);
        const qsizetype length = end < 0 ? 0 : reply.header("Content-Length").toLongLong();
        // With the head or body incomplete, waits for more and starts again from the front of
        // `pending`; the half-built reply is dropped. The wait also fails when the server closes
        // the connection.
        if (end < 0 || pending.size() < end + 4 + length) {
            if (!socket.waitForReadyRead(int(deadline.remainingTime())))
                return replies;
            pending += socket.readAll();
            continue;
        }
        reply.status = status.match(QString::fromLatin1(reply.head)).captured(1).toInt();
        reply.body = pending.mid(end + 4, length);
        // Cuts off exactly one answer, so the next one, perhaps already here, starts at the front.
        pending.remove(0, end + 4 + length);
        replies.append(reply);
    }
    return replies;
}

// Headers are passed without their line ends, which are added here. The length always fits the
// body.
QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                       const QList<QByteArray> &headers = {})
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n";
    for (const QByteArray &header : headers)
        text += header + "\r\n";
    return text + "\r\n" + body;
}

QByteArray form(const QList<std::pair<QString, QString>> &fields)
{
    QUrlQuery query;
    // Values are encoded before they go in, because QUrlQuery leaves a '+' as it is and a form's
    // reader would take it for a space.
    for (const auto &[name, value] : fields)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

// The browser pressing "Continue" on the provider's page, for a code bound to the verifier.
QByteArray approval(const QByteArray &verifier)
{
    // Sends just the SHA-256 of the verifier. The verifier itself stays with the caller, who has
    // to show it in codeExchange to redeem the code.
    return httpRequest("POST", "/dev/oauth/authorize",
                       form({{QStringLiteral("response_type"), QStringLiteral("code")},
                             {QStringLiteral("client_id"), clientId},
                             {QStringLiteral("redirect_uri"), redirectUri},
                             {QStringLiteral("code_challenge"), QString::fromLatin1(base64url(sha256(verifier)))},
                             {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}}),
                       {"Content-Type: application/x-www-form-urlencoded"});
}

QString codeOf(const Reply &redirect)
{
    // Read from the query of the redirect's Location. An answer without one, such as a refusal,
    // gives an empty code.
    return QUrlQuery(QUrl(QString::fromLatin1(redirect.header("Location")))).queryItemValue(QStringLiteral("code"));
}

QByteArray codeExchange(const QString &code, const QByteArray &verifier)
{
    // The redirect address is the same as in approval, and the verifier must be the one whose hash
    // was sent there. The client names itself by Basic authorization, which uses plain base64, not
    // the URL form used for the challenge.
    return httpRequest("POST", "/dev/oauth/token",
                       form({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("redirect_uri"), redirectUri},
                             {QStringLiteral("code_verifier"), QString::fromLatin1(verifier)}}),
                       {"Content-Type: application/x-www-form-urlencoded",
                        "Authorization: Basic " + (clientId.toUtf8() + ':' + clientSecret).toBase64()});
}

QByteArray bearer(const QByteArray &token) { return "Authorization: Bearer " + token; }

}  // namespace

class TestExchangeIdentity : public QObject {
    Q_OBJECT

    QTemporaryDir dataDir_;
    // Replaced by a new process when a test calls stop and then start; what must survive that lies
    // in dataDir_.
    QProcess server_;
    // Learned from the server's first line of output, since it may be asked to pick a port itself.
    quint16 port_ = 0;

    // The server with the development provider on a loopback port (0: any free one).
    bool start(quint16 port = 0)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUENNEL_DEV_CLIENT_SECRET"), QString::fromLatin1(clientSecret));
        server_.setProcessEnvironment(environment);
        // Errors go straight to the test's own output, which leaves standard output to the one
        // line read below.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral(EXCHANGE_SERVER), {QStringLiteral("--data-dir"), dataDir_.path(), QStringLiteral("--listen"),
                                                        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--dev-identity")});
        // The server prints its address once it listens, so waiting for a line also means that
        // requests can be sent. Waiting through QTest runs the event loop, by which QProcess takes
        // in the output.
        if (!server_.waitForStarted() || !QTest::qWaitFor([this] { return server_.canReadLine(); }, 10000))
            return false;
        // The pattern ends at the port, so the line's newline is trimmed first. An unexpected line
        // makes start fail and leaves the port at 0.
        const auto match = QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)$"))
                               .match(QString::fromUtf8(server_.readLine().trimmed()));
        port_ = quint16(match.captured(1).toUInt());
        return match.hasMatch();
    }

    bool stop()
    {
        // Asks the process to end, and accepts nothing but a normal exit with code 0, so a crash
        // while shutting down fails the test too.
        server_.terminate();
        return server_.waitForFinished(10000) && server_.exitStatus() == QProcess::NormalExit && server_.exitCode() == 0;
    }

    // Contains the port, so tokens signed for one port are foreign to a server on another.
    QString issuer() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    Reply call(const QByteArray &request, const QHostAddress &from = QHostAddress::LocalHost)
    {
        const QList<Reply> replies = pipeline(port_, {request}, from);
        // No answer becomes a default Reply with status -1, which no expected status equals.
        return replies.isEmpty() ? Reply() : replies.first();
    }

    // A whole sign-in with the provider, as the program does it; empty when any step fails.
    QByteArray idToken(const QHostAddress &from = QHostAddress::LocalHost)
    {
        // 48 random bytes make 64 base64url characters, within the 43 to 128 that PKCE allows for
        // a verifier.
        const QByteArray verifier = base64url(secureRandom(48));
        const QString code = codeOf(call(approval(verifier), from));
        // A failed step needs no check of its own: an empty code is refused, and a refusal has no
        // id_token to read.
        return call(codeExchange(code, verifier), from).object().value(QLatin1String("id_token")).toString().toLatin1();
    }

    Reply signIn(const QByteArray &idToken)
    {
        return call(httpRequest("POST", "/api/auth/google",
                                QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(idToken)}}).toJson(),
                                {"Content-Type: application/json"}));
    }

    // Empty when the sign-in is refused. It uses up the ID token, so a test that needs two
    // sessions needs two tokens.
    QByteArray session(const QByteArray &idToken) { return signIn(idToken).object().value(QLatin1String("token")).toString().toLatin1(); }

    // Returns the status, which the tests use to ask whether a session still holds: 200 if so, 401
    // if not.
    int publish(const QByteArray &session)
    {
        Deck deck(QStringLiteral("identity"));
        return call(httpRequest("POST", "/api/decks", deck.toJson(), {"Content-Type: application/json", bearer(session)})).status;
    }

    int signOut(const QByteArray &session)
    {
        return call(httpRequest("POST", "/api/auth/signout", {}, {bearer(session)})).status;
    }

    // The key file is the server's own, so it can be read only after start has succeeded. With it
    // a test can sign claims of its choosing in the provider's name.
    RsaKey devKey() const { return RsaKey::fromPrivatePem(readFile(dataDir_.path() + QStringLiteral("/dev-identity-key.pem"))); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(start()); }
    void cleanupTestCase() { QVERIFY(stop()); }

    // Claims over those the provider signs; numbers for iat, nbf and exp are seconds from now.
    void idTokenClaims_data()
    {
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<int>("status");
        // Changes nothing, which shows that the claims the other rows start from are good; their
        // refusals then come from the one change.
        QTest::newRow("as issued") << QByteArray("{}") << 200;
        QTest::newRow("nbf to come") << QByteArray(R"({"nbf": 600})") << 401;
        QTest::newRow("nbf within the clock skew") << QByteArray(R"({"nbf": 20})") << 200;
        QTest::newRow("nbf not a number") << QByteArray(R"({"nbf": "soon"})") << 401;
        QTest::newRow("iat not a number") << QByteArray(R"({"iat": "now"})") << 401;
        // A null here removes the claim rather than sending it as null.
        QTest::newRow("iat missing") << QByteArray(R"({"iat": null})") << 401;
        // Too large for a 64-bit count of seconds, so a plain conversion to an integer would not
        // do.
        QTest::newRow("exp beyond any clock") << QByteArray(R"({"exp": 1e300})") << 401;
        // 259200 seconds are three days: a well-formed time that is refused for lying too far
        // ahead.
        QTest::newRow("valid for days") << QByteArray(R"({"exp": 259200})") << 401;
        // With several audiences, ours among them is not enough; azp must be there and name us, as
        // the next two rows show.
        QTest::newRow("audiences with us as azp") << QByteArray(R"({"aud": ["other", "quennel-desktop"], "azp": "quennel-desktop"})") << 200;
        QTest::newRow("audiences without azp") << QByteArray(R"({"aud": ["other", "quennel-desktop"]})") << 401;
        QTest::newRow("audiences for another azp") << QByteArray(R"({"aud": ["other", "quennel-desktop"], "azp": "other"})") << 401;
    }

    void idTokenClaims()
    {
        QFETCH(QByteArray, changes);
        QFETCH(int, status);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // A fresh jti gives each row its own token, so none is refused as one already used.
        QJsonObject claims{{QStringLiteral("iss"), issuer()}, {QStringLiteral("aud"), clientId},
                           {QStringLiteral("sub"), QStringLiteral("claims-user")}, {QStringLiteral("iat"), now},
                           {QStringLiteral("exp"), now + 600}, {QStringLiteral("jti"), QString::fromLatin1(base64url(secureRandom(16)))}};
        const QJsonObject overrides = QJsonDocument::fromJson(changes).object();
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            // Numbers for these three claims are offsets: {"nbf": 20} becomes now + 20. Strings
            // such as "soon" go in unchanged, to test the type check.
            const bool time = QStringList{QStringLiteral("iat"), QStringLiteral("nbf"), QStringLiteral("exp")}.contains(it.key());
            if (it.value().isNull())
                claims.remove(it.key());
            else
                claims[it.key()] = time && it.value().isDouble() ? QJsonValue(now + it.value().toDouble()) : it.value();
        }
        // The signature is valid in every row, so the outcome depends on the claims.
        const Reply reply = signIn(signJwt(devKey(), claims));
        QCOMPARE(reply.status, status);
        // Holds both ways: a session token comes with a 200, and a refusal carries none.
        QCOMPARE(reply.object().value(QLatin1String("token")).isString(), status == 200);
        QVERIFY(!reply.body.isEmpty());
    }

    void idTokenSignsInOnce()
    {
        // Kept outside the helpers because the very same token is sent three times: twice before
        // the restart and once after it.
        const QByteArray token = idToken();
        const QByteArray first = session(token);
        QVERIFY(!first.isEmpty());
        const Reply again = signIn(token);
        QCOMPARE(again.status, 401);
        // The message tells this refusal from the other reasons for a 401, such as a bad claim.
        QVERIFY2(again.body.contains("already used"), again.body.constData());
        QVERIFY(!again.object().contains(QLatin1String("token")));
        // The refusal takes nothing from the session the token did get.
        QCOMPARE(publish(first), 200);

        // Still remembered after a restart; the provider's issuer is its address, so the same port.
        QVERIFY(stop());
        // Runs on the same dataDir_, where the used token and the session have to be found again.
        // On another port the token would be refused for its issuer, which would prove nothing.
        QVERIFY(start(port_));
        QCOMPARE(signIn(token).status, 401);
        QCOMPARE(publish(first), 200);
        // The restarted provider still issues tokens the server accepts, so the 401 above was
        // about that one token.
        QVERIFY(!session(idToken()).isEmpty());
    }

    void signOutEndsThatSessionOnly()
    {
        const QByteArray ended = session(idToken());
        const QByteArray kept = session(idToken());
        QVERIFY(!ended.isEmpty() && !kept.isEmpty());
        QCOMPARE(signOut(ended), 204);
        QCOMPARE(publish(ended), 401);
        // An ended session is as unknown as one never issued: signing out twice is refused, not
        // quietly accepted.
        QCOMPARE(signOut(ended), 401);
        QCOMPARE(publish(kept), 200);
    }

    void signOutRefuses_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << httpRequest("POST", "/api/auth/signout") << 401;
        // Has the form of a token, but was just drawn at random and so belongs to no session.
        QTest::newRow("unknown token") << httpRequest("POST", "/api/auth/signout", {}, {bearer(base64url(secureRandom(32)))}) << 401;
        // The method is judged before the session, hence 405 and not 401 for the same kind of
        // token.
        QTest::newRow("GET") << httpRequest("GET", "/api/auth/signout", {}, {bearer(base64url(secureRandom(32)))}) << 405;
    }

    void signOutRefuses()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const Reply reply = call(request);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.body.isEmpty());
    }

    // One client asking for codes without end loses its own oldest, and nobody else's.
    void oneClientCannotCrowdOutSignIns()
    {
        QList<QByteArray> verifiers;
        QList<QString> codes;
        // Runs up to and including maxCodes, so one code more than the limit is requested. If the
        // limit were 1000, ten batches of 100 would be followed by one with a single request.
        for (qsizetype sent = 0; sent <= DevIdentity::maxCodes; sent += 100) {
            QList<QByteArray> requests;
            for (qsizetype i = sent; i < qMin(sent + 100, DevIdentity::maxCodes + 1); ++i) {
                verifiers.append(base64url(secureRandom(48)));
                requests.append(approval(verifiers.last()));
            }
            const QList<Reply> replies = pipeline(port_, requests, otherClient);
            // Checked before the codes are stored: codes and verifiers are paired by index, so a
            // missing answer would shift all the later pairs.
            QCOMPARE(replies.size(), requests.size());
            for (const Reply &reply : replies)
                codes.append(codeOf(reply));
        }
        QVERIFY(!codes.first().isEmpty());
        QVERIFY(!codes.last().isEmpty());

        QVERIFY(!session(idToken()).isEmpty());
        // The newest code still works for its client; an early one has expired.
        QCOMPARE(call(codeExchange(codes.last(), verifiers.last()), otherClient).status, 200);
        // The first code made room when the one over the limit was issued. It is sent with its own
        // verifier, so a mismatch is not what refuses it.
        QCOMPARE(call(codeExchange(codes.first(), verifiers.first()), otherClient).status, 400);
    }

    // Servers sharing a PostgreSQL database share the provider too: a code one of them
    // issued is taken once, through any; an ID token signs in once, at any.
    void providerSharedThroughPostgres()
    {
        TemporaryPostgres postgres;
        QVERIFY2(postgres.isRunning(), qPrintable(postgres.error()));
        const auto database = postgres.createDatabase();
        QVERIFY(database);
        // Declared after the database and so destroyed first: should a check fail and return
        // early, the servers are gone before the database is.
        QProcess servers[2];
        quint16 ports[2] = {};
        for (int i = 0; i < 2; ++i) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QUENNEL_DEV_CLIENT_SECRET"), QString::fromLatin1(clientSecret));
            // PostgreSQL's client library reads the password from this variable, which keeps it
            // off the command line.
            environment.insert(QStringLiteral("PGPASSWORD"), QLatin1String(TemporaryPostgres::password));
            servers[i].setProcessEnvironment(environment);
            servers[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // One issuer for both, as behind one public address.
            servers[i].start(QStringLiteral(EXCHANGE_SERVER),
                             {QStringLiteral("--database"), postgres.url(*database), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:0"), QStringLiteral("--dev-identity"), QStringLiteral("--public-url"),
                              QStringLiteral("http://127.0.0.1:9")});
            QVERIFY(servers[i].waitForStarted());
            QVERIFY(QTest::qWaitFor([&] { return servers[i].canReadLine(); }, 20000));
            const auto match = QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)$"))
                                   .match(QString::fromUtf8(servers[i].readLine().trimmed()));
            // The port is needed even though both servers share a public address: the test has to
            // reach each of them separately.
            QVERIFY(match.hasMatch());
            ports[i] = quint16(match.captured(1).toUInt());
        }
        // Plays the part of call for these two servers, as call itself goes to port_.
        const auto at = [&ports](int i, const QByteArray &request) {
            const QList<Reply> replies = pipeline(ports[i], {request});
            return replies.isEmpty() ? Reply() : replies.first();
        };
        const QByteArray verifier = base64url(secureRandom(48));
        const QString code = codeOf(at(0, approval(verifier)));
        QVERIFY(!code.isEmpty());
        // Issued by server 0 and redeemed at server 1; the repeat goes back to server 0, which
        // must learn from the database that the code is spent.
        const Reply exchanged = at(1, codeExchange(code, verifier));
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(at(0, codeExchange(code, verifier)).status, 400);

        // Built once, so both servers get the same bytes and the second refusal can only be about
        // reuse.
        const QByteArray signIn = httpRequest(
            "POST", "/api/auth/google",
            QJsonDocument(QJsonObject{{QStringLiteral("idToken"), exchanged.object().value(QLatin1String("id_token"))}}).toJson(),
            {"Content-Type: application/json"});
        const Reply first = at(1, signIn);
        QCOMPARE(first.status, 200);
        QCOMPARE(at(0, signIn).status, 401);
        const QByteArray session = first.object().value(QLatin1String("token")).toString().toLatin1();
        Deck deck(QStringLiteral("shared"));
        // The session was opened at server 1 and is used at server 0, so sessions are shared as
        // well.
        QCOMPARE(at(0, httpRequest("POST", "/api/decks", deck.toJson(), {"Content-Type: application/json", bearer(session)})).status,
                 200);
        for (QProcess &server : servers) {
            server.terminate();
            QVERIFY(server.waitForFinished(10000));
            QCOMPARE(server.exitCode(), 0);
        }
    }

    void devIdentityStaysOnLoopback_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<bool>("onNetwork");
        QTest::addColumn<bool>("runs");
        // An address that takes in all interfaces is refused for the development provider unless
        // the extra flag is given.
        QTest::newRow("any IPv4 address") << "0.0.0.0:0" << false << false;
        QTest::newRow("any IPv6 address") << "[::]:0" << false << false;
        QTest::newRow("any address, meant") << "0.0.0.0:0" << true << true;
    }

    void devIdentityStaysOnLoopback()
    {
        QFETCH(QString, listen);
        QFETCH(bool, onNetwork);
        QFETCH(bool, runs);
        // A data directory of its own, as the shared server is still running on dataDir_.
        QTemporaryDir dir;
        QStringList arguments{QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--listen"), listen,
                              QStringLiteral("--dev-identity")};
        if (onNetwork)
            arguments.append(QStringLiteral("--dev-identity-on-network"));
        QProcess process;
        // Merged so that one read gets either the listening line or the message of a refusal.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(EXCHANGE_SERVER), arguments);
        QVERIFY(process.waitForStarted());
        // Either outcome ends the wait: a server that runs prints a line and stays, one that
        // refuses exits.
        QVERIFY(QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 10000));
        const QByteArray output = process.readAll();
        if (runs) {
            QVERIFY2(output.startsWith("quennel-exchange listening on"), output.constData());
            process.terminate();
        }
        // The state is looked at first because waitForFinished returns false for a process that
        // has already ended.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), runs ? 0 : 1);
        if (!runs) {
            // The refusal must name the flag that would allow it, and must come before the server
            // has said it listens.
            QVERIFY2(output.contains("--dev-identity-on-network"), output.constData());
            QVERIFY(!output.contains("listening"));
        }
    }
};

QUENNEL_TEST_MAIN(TestExchangeIdentity)
#include "test_exchange_identity.moc"
