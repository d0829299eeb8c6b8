// The exchange server's connections as an outside client can abuse them: framing,
// slow and idle clients, connection caps, and answers that clients do not read.
// Everything runs against the real server process on loopback.

#include "core/records/deck.h"
#include "exchange/exchange_limits.h"
#include "exchange/identity/jwt.h"
#include "exchange_process.h"
#include "peer_closed.h"
#include "support/quennel_test.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Resident memory of a process, in bytes.
qint64 residentBytes(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    return at < 0 ? -1 : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong() * 1024;
}

// Processor time a process has used, in milliseconds.
qint64 cpuMilliseconds(qint64 pid)
{
    const QList<QByteArray> fields = readFile(QStringLiteral("/proc/%1/stat").arg(pid)).split(')').last().split(' ');
    // After the command: state is field 3 of stat, utime and stime are 14 and 15.
    return (fields.value(12).toLongLong() + fields.value(13).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// Whether the server closes the connection within the time, reading what it sends meanwhile.
bool closedWithin(QTcpSocket &socket, int ms, QByteArray *received = nullptr)
{
    QDeadlineTimer deadline(ms);
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        const QByteArray bytes = socket.readAll();
        if (received)
            *received += bytes;
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

}  // namespace

class TestExchangeTransport : public QObject {
    Q_OBJECT

    QTemporaryDir dataDir_;
    std::unique_ptr<QProcess> server_;  // short timeouts, default caps
    QString base_;

    // A connection to `base` from the loopback address `from`, once connected.
    static std::unique_ptr<QTcpSocket> connectTo(const QString &base, const QString &from = QStringLiteral("127.0.0.1"))
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->bind(QHostAddress(from), 0))
            return nullptr;
        socket->connectToHost(QHostAddress::LocalHost, quint16(QUrl(base).port()));
        return socket->waitForConnected(10000) ? std::move(socket) : nullptr;
    }

    static QByteArray requestText(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                                  const QByteArray &headers = {})
    {
        return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // One request on a connection of its own; no answer gives status -1.
    static RawAnswer ask(const QString &base, const QByteArray &request, const QString &from = QStringLiteral("127.0.0.1"),
                         int waitMs = 10000)
    {
        auto socket = connectTo(base, from);
        if (!socket)
            return {};
        socket->write(request);
        QByteArray pending;
        return readAnswer(*socket, pending, waitMs).value_or(RawAnswer{"HTTP/1.1 -1", {}});
    }

    static int searchStatus(const QString &base, const QString &from = QStringLiteral("127.0.0.1"))
    {
        return ask(base, requestText("GET", "/api/decks/search", "a"), from).status();
    }

    // A session of the server's own development provider, signed with its key.
    QByteArray sessionToken()
    {
        const RsaKey key = RsaKey::fromPrivatePem(readFile(dataDir_.path() + QStringLiteral("/dev-identity-key.pem")));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{QStringLiteral("iss"), base_}, {QStringLiteral("aud"), QStringLiteral("quennel-desktop")},
                                 {QStringLiteral("sub"), QStringLiteral("transport")}, {QStringLiteral("iat"), now},
                                 {QStringLiteral("exp"), now + 600},
                                 // each ID token is good for one session
                                 {QStringLiteral("jti"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(signJwt(key, claims))}})
                                    .toJson(QJsonDocument::Compact);
        const RawAnswer answer = ask(base_, requestText("POST", "/api/auth/google", body));
        return QJsonDocument::fromJson(answer.body).object().value(QLatin1String("token")).toString().toLatin1();
    }

    // Publishes a deck whose one card holds `size` bytes; gives its body and serverId.
    std::pair<QByteArray, qint64> publishDeck(const QString &name, qsizetype size, const QByteArray &token)
    {
        Deck deck(name);
        deck.list->push_back(std::make_shared<QNCard>(QByteArray(size, 'q'), QByteArray("back")));
        const QByteArray body = deck.toJson();
        // Tens of megabytes take a while through a sanitized server on a busy machine.
        const RawAnswer answer = ask(base_, requestText("POST", "/api/decks", body, "Authorization: Bearer " + token + "\r\n"),
                                     QStringLiteral("127.0.0.1"), 60000);
        return {body, QJsonDocument::fromJson(answer.body).object().value(QLatin1String("serverId")).toInteger()};
    }

    // A server on its own data folder; `shell` runs it under a shell command first.
    std::unique_ptr<QProcess> launchOther(QTemporaryDir &dir, QStringList arguments, QString &base, const QString &shell = {})
    {
        arguments = QStringList{QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--dev-identity")}
            + arguments;
        if (shell.isEmpty())
            return launchExchange(arguments, base);
        return launchExchange(QStringList{QStringLiteral("-c"), shell + QStringLiteral(" && exec \"$0\" \"$@\""),
                                          QStringLiteral(EXCHANGE_SERVER)}
                                  + arguments,
                              base, QStringLiteral("/bin/sh"));
    }

    static void stop(QProcess &process)
    {
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        server_ = launchExchange({QStringLiteral("--data-dir"), dataDir_.path(), QStringLiteral("--listen"),
                                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--dev-identity"),
                                  QStringLiteral("--rate-window"), QStringLiteral("0.5"),
                                  QStringLiteral("--idle-timeout"), QStringLiteral("2")},
                                 base_);
        QVERIFY(server_);
    }

    void cleanupTestCase() { stop(*server_); }

    // Whatever the request, the server keeps serving others.
    void cleanup() { QCOMPARE(searchStatus(base_), 200); }

    void framingRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray search = "GET /api/decks/search HTTP/1.1\r\n";
        QTest::newRow("bare LF hides a huge length") << QByteArray("POST /api/decks/search HTTP/1.1\nContent-Length: 268435456\r\n\r\n") << 400;
        QTest::newRow("bare LF after a header") << search + "Host: x\nContent-Length: 1\r\n\r\na" << 400;
        QTest::newRow("bare LF ends the head") << search + "Host: x\n\n" << 400;
        QTest::newRow("CR without LF") << QByteArray("GET /api/decks/search HTTP/1.1\rContent-Length: 1\r\n\r\na") << 400;
        QTest::newRow("conflicting lengths") << search + "Content-Length: 1\r\nContent-Length: 9\r\n\r\na" << 400;
        QTest::newRow("length and transfer coding") << search + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\na" << 400;
        QTest::newRow("signed length") << search + "Content-Length: +1\r\n\r\na" << 400;
        QTest::newRow("space before colon") << search + "Content-Length : 1\r\n\r\na" << 400;
        QTest::newRow("control byte in a value") << search + QByteArray("X-A: a\x01z\r\n\r\n") << 400;
        QTest::newRow("blank line first") << "\r\n" + search + "\r\n" << 400;
        QTest::newRow("other version") << QByteArray("GET /api/decks/search HTTP/2.0\r\n\r\n") << 400;
        QTest::newRow("target not a path") << QByteArray("GET api/decks/search HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("long target in one piece") << "GET /api/decks/" + QByteArray(70'000, '1') + " HTTP/1.1\r\n\r\n" << 431;
        QByteArray manyHeaders = search;
        for (int i = 0; i < 70; ++i)
            manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'f') + "\r\n";
        QTest::newRow("long head in one piece") << manyHeaders + "\r\n" << 431;
    }

    void framingRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        auto socket = connectTo(base_);
        QVERIFY(socket);
        socket->write(request);
        QByteArray pending;
        const auto answer = readAnswer(*socket, pending, 5000);
        QVERIFY(answer);
        QCOMPARE(answer->status(), status);
        QVERIFY(answer->head.contains("Content-Type: text/plain"));
        QVERIFY(answer->body.size() > 1);
        QVERIFY(closedWithin(*socket, 5000));
    }

    void strictRequestsPass()
    {
        // Pipelined in one piece, with a query and spare blanks around a value.
        auto socket = connectTo(base_);
        QVERIFY(socket);
        socket->write("GET /api/decks/search?x=1 HTTP/1.1\r\nHost: h\r\nX-Spaced: \t b c \t\r\nX-Empty:\r\nContent-Length: 1\r\n\r\na"
                      + requestText("GET", "/api/decks/999999")
                      + "GET /api/decks/search HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n");
        QByteArray pending;
        const auto first = readAnswer(*socket, pending, 5000);
        const auto second = readAnswer(*socket, pending, 5000);
        const auto third = readAnswer(*socket, pending, 5000);
        QVERIFY(first && second && third);
        QCOMPARE(first->status(), 200);
        QCOMPARE(second->status(), 404);
        QCOMPARE(third->status(), 200);
    }

    void slowClientsAreLetGo_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("drip");  // sends one more byte of the head every 100 ms
        QTest::addColumn<int>("status");  // of the last answer; 0: none
        QTest::addColumn<int>("waitsMs");  // at least this long before closing
        QTest::newRow("head stops halfway") << QByteArray("GET /api/decks/search HTTP/1.1\r\nHo") << false << 408 << 400;
        QTest::newRow("head dripping") << QByteArray("GET /api/decks/search HTTP/1.1\r\nX-Slow: ") << true << 408 << 400;
        QTest::newRow("body stops halfway") << requestText("GET", "/api/decks/search", "abcdef").chopped(3) << false << 408 << 400;
        QTest::newRow("idle after an answer") << requestText("GET", "/api/decks/search", "a") << false << 200 << 1500;
        QTest::newRow("never says a word") << QByteArray() << false << 0 << 1500;
    }

    void slowClientsAreLetGo()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, drip);
        QFETCH(int, status);
        QFETCH(int, waitsMs);
        auto socket = connectTo(base_);
        QVERIFY(socket);
        QElapsedTimer elapsed;
        elapsed.start();
        socket->write(request);
        QByteArray received;
        if (drip) {
            while (socket->state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 10'000) {
                socket->write("x");
                closedWithin(*socket, 100, &received);
            }
        }
        QVERIFY(closedWithin(*socket, 10'000, &received));
        QVERIFY2(elapsed.elapsed() >= waitsMs, QByteArray::number(elapsed.elapsed()).constData());
        QVERIFY2(elapsed.elapsed() < 8'000, QByteArray::number(elapsed.elapsed()).constData());
        const qsizetype last = received.lastIndexOf("HTTP/1.1 ");
        QCOMPARE(last < 0 ? 0 : received.mid(last + 9, 3).toInt(), status);
    }

    // Deck answers go out as the client reads, and are shared between downloads of
    // one deck, so clients that never read hold little of the server's memory.
    void unreadDeckDownloadsHoldLittle()
    {
        // Larger than what loopback's socket buffers take in.
        const qsizetype deckBytes = 24 * 1024 * 1024;
        const auto [body, serverId] = publishDeck(QStringLiteral("big unread deck"), deckBytes, sessionToken());
        QVERIFY(serverId > 0);
        const QByteArray fetch = requestText("GET", "/api/decks/" + QByteArray::number(serverId));
        QCOMPARE(ask(base_, fetch).body, body);
        const qint64 before = residentBytes(server_->processId());

        std::vector<std::unique_ptr<QTcpSocket>> sleepers;
        for (int i = 0; i < 16; ++i) {
            sleepers.push_back(connectTo(base_));
            QVERIFY(sleepers.back());
            sleepers.back()->setReadBufferSize(1);
            sleepers.back()->write(fetch);
            QVERIFY(sleepers.back()->waitForBytesWritten(5000));
        }
        QTest::qWait(500);
        const qint64 grown = residentBytes(server_->processId()) - before;
        // Each holding its own copy would be 16 decks' worth; the margin is for what a
        // sanitizer keeps of freed slices.
        QVERIFY2(grown < 3 * deckBytes, QByteArray::number(grown).constData());

        // A reader still gets the whole deck; the ones that do not read are let go.
        QCOMPARE(ask(base_, fetch).body, body);
        QTest::qWait(3000);
        for (auto &sleeper : sleepers) {
            sleeper->setReadBufferSize(0);
            QByteArray received;
            QVERIFY(closedWithin(*sleeper, 5000, &received));
            QVERIFY(received.size() < body.size());
        }
    }

    // A client that asks on without reading gets what the socket buffers take, then is let go.
    void pipeliningWithoutReading()
    {
        const auto [body, serverId] = publishDeck(QStringLiteral("ahead"), 1024 * 1024, sessionToken());
        QVERIFY(serverId > 0);
        auto socket = connectTo(base_);
        QVERIFY(socket);
        socket->setReadBufferSize(1);
        QByteArray requests;
        for (int i = 0; i < 200; ++i)
            requests += requestText("GET", "/api/decks/" + QByteArray::number(serverId));
        socket->write(requests);
        QVERIFY(socket->waitForBytesWritten(5000));
        QTRY_VERIFY_WITH_TIMEOUT(peerClosed(*socket), 10'000);
        socket->setReadBufferSize(0);
        QByteArray received;
        closedWithin(*socket, 5000, &received);
        QVERIFY2(received.size() < 20 * body.size(), QByteArray::number(received.size()).constData());
    }

    // A request's body that holds what looks like a head, split so that the head of the
    // request and part of its body arrive with the request before it: the body is never
    // taken for a request, and without a session it is never read at all.
    void bodyHoldingAHead_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("not signed in") << false;
    }

    void bodyHoldingAHead()
    {
        QFETCH(bool, signedIn);
        const QByteArray token = signedIn ? sessionToken() : QByteArray("none");
        Deck deck(QStringLiteral("holds a head"));
        deck.list->push_back(std::make_shared<QNCard>(
            "GET /api/decks/search HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n", QByteArray("back")));
        const QByteArray body = deck.toJson();
        const QByteArray publish = requestText("POST", "/api/decks", body, "Authorization: Bearer " + token + "\r\n");
        const qsizetype fake = publish.indexOf("Content-Length: 33554432");
        QVERIFY(fake > publish.indexOf("\r\n\r\n"));
        const qsizetype split = fake + 30;
        auto socket = connectTo(base_);
        QVERIFY(socket);
        socket->write(requestText("GET", "/api/decks/search", "a") + publish.left(split));
        QByteArray pending;
        const auto first = readAnswer(*socket, pending, 5000);
        QVERIFY(first);
        QCOMPARE(first->status(), 200);
        if (!signedIn) {
            const auto refused = readAnswer(*socket, pending, 5000);
            QVERIFY(refused);
            QCOMPARE(refused->status(), 401);
            QVERIFY(refused->head.contains("Connection: close"));
            // The body is never read as a request: nothing more is answered.
            QByteArray rest;
            QVERIFY(closedWithin(*socket, 15'000, &rest));
            QCOMPARE(pending + rest, QByteArray());
            return;
        }
        socket->write(publish.mid(split));
        const auto published = readAnswer(*socket, pending, 5000);
        QVERIFY(published);
        QCOMPARE(published->status(), 200);
        QVERIFY(published->body.contains("serverId"));
        socket->write(requestText("GET", "/api/decks/search", "a"));
        const auto last = readAnswer(*socket, pending, 5000);
        QVERIFY(last);
        QCOMPARE(last->status(), 200);
        QVERIFY(pending.isEmpty());
    }

    // Deck bodies without a session are answered before they are read: sixteen at once
    // leave the server's memory where it was.
    void unsignedDeckBodiesNotHeld()
    {
        const qint64 before = residentBytes(server_->processId());
        const QByteArray head = "POST /api/decks HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(limits::deckBytes) + "\r\n\r\n";
        const QByteArray chunk(1024 * 1024, 'x');
        std::vector<std::unique_ptr<QTcpSocket>> senders;
        for (int i = 0; i < 16; ++i) {
            senders.push_back(connectTo(base_));
            QVERIFY(senders.back());
            // The first few MiB: a server that read the body first would hold them and not answer.
            senders.back()->write(head);
            for (int mib = 0; mib < 4; ++mib)
                senders.back()->write(chunk);
        }
        for (auto &sender : senders) {
            QByteArray pending;
            const auto answer = readAnswer(*sender, pending, 15'000);
            QVERIFY(answer);
            QCOMPARE(answer->status(), 401);
        }
        const qint64 grown = residentBytes(server_->processId()) - before;
        // The bodies' first MiBs held would be 64 MiB.
        QVERIFY2(grown < 8 * 1024 * 1024, QByteArray::number(grown).constData());
    }

    // Heads and bodies trickling in from many addresses are let go at the end of their
    // window, however long the body they announce, and a search meanwhile is answered.
    void tricklingClientsLetGo()
    {
        const QByteArray token = sessionToken();
        const QByteArray bigBody = "POST /api/decks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
                                   + "\r\nContent-Type: application/json\r\nContent-Length: 16777216\r\n\r\n{";
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 40; ++i) {
            slow.push_back(connectTo(base_, QStringLiteral("127.0.%1.%2").arg(10 + i / 200).arg(2 + i % 200)));
            QVERIFY(slow.back());
            // Half stop in the head, half in a body of 16 MiB.
            slow.back()->write(i % 2 ? QByteArray("GET /api/decks/search HTTP/1.1\r\nX-Slow: ") : bigBody);
        }
        QCOMPARE(searchStatus(base_, QStringLiteral("127.0.9.1")), 200);
        // A byte each from time to time: below the least rate, but never silent.
        QDeadlineTimer deadline(10'000);
        const auto allClosed = [&slow] {
            return std::all_of(slow.begin(), slow.end(), [](const auto &socket) { return peerClosed(*socket); });
        };
        while (!allClosed() && !deadline.hasExpired()) {
            for (auto &socket : slow)
                socket->write(" ");
            QTest::qWait(200);
        }
        QVERIFY(allClosed());
        QCOMPARE(searchStatus(base_, QStringLiteral("127.0.9.1")), 200);
    }

    void searchAnswerStaysSmall()
    {
        const QByteArray token = sessionToken();
        const QString word = QStringLiteral("Wide%1").arg(QDateTime::currentMSecsSinceEpoch());
        qint64 newest = 0;
        // Names as long as a name may be, more of them than an answer holds.
        for (int i = 0; i < 200; ++i) {
            Deck deck(QStringLiteral("%1 %2 %3").arg(word).arg(i).arg(QString(limits::deckNameChars - 50, u'w')));
            const RawAnswer answer = ask(base_, requestText("POST", "/api/decks", deck.toJson(), "Authorization: Bearer " + token + "\r\n"));
            QCOMPARE(answer.status(), 200);
            newest = QJsonDocument::fromJson(answer.body).object().value(QLatin1String("serverId")).toInteger();
        }
        const RawAnswer found = ask(base_, requestText("GET", "/api/decks/search", word.toUtf8()));
        QCOMPARE(found.status(), 200);
        QVERIFY2(found.body.size() <= limits::searchAnswerBytes, QByteArray::number(found.body.size()).constData());
        const QJsonArray aliases = QJsonDocument::fromJson(found.body).array();
        QVERIFY(aliases.size() > 10);
        QCOMPARE(aliases.first().toObject().value(QLatin1String("serverId")).toInteger(), newest);
    }

    // One address holding its share leaves room for the others; past the whole cap,
    // connections are turned away until some close.
    void connectionCaps()
    {
        QTemporaryDir dir;
        QString base;
        auto server = launchOther(dir, {QStringLiteral("--max-connections"), QStringLiteral("5"),
                                        QStringLiteral("--max-connections-per-address"), QStringLiteral("3")},
                                  base);
        QVERIFY(server);
        // Held: each has been answered once and stays open.
        auto hold = [&](const QString &from) {
            auto socket = connectTo(base, from);
            QByteArray pending;
            if (socket)
                socket->write(requestText("GET", "/api/decks/search", "a"));
            return socket && readAnswer(*socket, pending, 5000).value_or(RawAnswer{}).status() == 200 ? std::move(socket) : nullptr;
        };
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(hold(QStringLiteral("127.0.0.2")));
            QVERIFY(held.back());
        }
        const RawAnswer overShare = ask(base, requestText("GET", "/api/decks/search", "a"), QStringLiteral("127.0.0.2"));
        QCOMPARE(overShare.status(), 429);
        QVERIFY(!overShare.body.isEmpty());
        // Connections that have not said a word yet count as well.
        for (int i = 0; i < 2; ++i) {
            held.push_back(connectTo(base, QStringLiteral("127.0.0.3")));
            QVERIFY(held.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(searchStatus(base, QStringLiteral("127.0.0.4")), 503, 15000);
        const RawAnswer full = ask(base, requestText("GET", "/api/decks/search", "a"), QStringLiteral("127.0.0.4"));
        QCOMPARE(full.status(), 503);
        QVERIFY(!full.body.isEmpty());
        // When they do speak, they are served.
        for (auto silent = held.end() - 2; silent != held.end(); ++silent) {
            (*silent)->write(requestText("GET", "/api/decks/search", "a"));
            QByteArray pending;
            QCOMPARE(readAnswer(**silent, pending, 5000).value_or(RawAnswer{}).status(), 200);
        }

        held.front()->disconnectFromHost();
        held.erase(held.begin());
        // Each try is a connection of its own, so a try that was served is not asked again.
        bool served = false;
        QTRY_VERIFY_WITH_TIMEOUT(served || (served = searchStatus(base, QStringLiteral("127.0.0.4")) == 200), 15000);
        stop(*server);
    }

    // The cap stays below the descriptors the server may open, so a flood of idle
    // connections meets a quick refusal and never a listener that cannot accept.
    void descriptorLimits_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("allHeld");
        QTest::newRow("soft limit raised") << "ulimit -S -n 200" << true;
        QTest::newRow("hard limit") << "ulimit -n 200" << false;
    }

    void descriptorLimits()
    {
        QFETCH(QString, shell);
        QFETCH(bool, allHeld);
        QTemporaryDir dir;
        QString base;
        auto server = launchOther(dir, {QStringLiteral("--max-connections-per-address"), QStringLiteral("1000")}, base, shell);
        QVERIFY(server);
        const int flood = 250;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < flood; ++i) {
            sockets.push_back(connectTo(base, QStringLiteral("127.0.0.2")));
            QVERIFY(sockets.back());
        }
        QTest::qWait(300);
        const qint64 cpuBefore = cpuMilliseconds(server->processId());
        QTest::qWait(1000);
        QVERIFY2(cpuMilliseconds(server->processId()) - cpuBefore < 300, "the listener spins");
        int turnedAway = 0;
        for (auto &socket : sockets) {
            if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
                ++turnedAway;
        }
        QCOMPARE(turnedAway == 0, allHeld);
        if (!allHeld)
            QCOMPARE(searchStatus(base, QStringLiteral("127.0.0.3")), 503);
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(searchStatus(base, QStringLiteral("127.0.0.3")), 200, 15000);
        stop(*server);
    }

    // Out of descriptors, the server cannot take the connections waiting: it waits a
    // moment between tries rather than spin, and takes them once descriptors are free.
    void acceptWaitsWhenDescriptorsRunOut()
    {
#if defined(__SANITIZE_ADDRESS__)
        // A sanitized server checks an object's type through a pipe, which it cannot open
        // without descriptors, and reports the type as wrong.
        QSKIP("a sanitized server needs descriptors of its own to check types");
#endif
        QTemporaryDir dir;
        QString base;
        auto server = launchOther(dir, {QStringLiteral("--max-connections-per-address"), QStringLiteral("1000")}, base);
        QVERIFY(server);
        const auto pid = pid_t(server->processId());
        rlimit before = {};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
        const auto open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        rlimit scarce = {rlim_t(open + 4), before.rlim_max};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &scarce, nullptr), 0);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 30; ++i) {
            sockets.push_back(connectTo(base, QStringLiteral("127.0.0.2")));
            QVERIFY(sockets.back());
        }
        const qint64 cpuBefore = cpuMilliseconds(pid);
        QTest::qWait(3000);
        QVERIFY2(cpuMilliseconds(pid) - cpuBefore < 300, "the listener spins");
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(searchStatus(base, QStringLiteral("127.0.0.3")), 200, 15000);
        stop(*server);
    }
};

QUENNEL_TEST_MAIN(TestExchangeTransport)
#include "test_exchange_transport.moc"
