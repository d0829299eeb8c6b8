// The HTTP layer on its own, with a small handler in this process: routes read from the
// request line, framing by the parser, refusals before the body, streamed bodies and the
// rate window.

#include "exchange/http/http_handler.h"
#include "exchange/http/http_server.h"
#include "exchange/http/route.h"
#include "peer_closed.h"
#include "support/quennel_test.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Runs the HTTP server inside the test process on a loopback port and talks to it over real
// sockets. SmallHandler::decide sees a request's head and refuses it, gives a CountingSink for the
// body, or has the body read whole and passed to handle; the tests compare the answers that
// takeAnswers cuts from the received bytes. One handler_ and one server_ are shared, so the
// handler's counters carry over between tests. The sockets work through the event loop, which the
// QTest waits keep running. The route table is checked without a socket, and the metatype
// declaration lets its data column hold a Route.
Q_DECLARE_METATYPE(Route)

namespace {

// Counts what it is given; answers with the total and the largest slice.
class CountingSink : public BodySink {
public:
    // Keeps a reference to the handler's counter, so a sink must not outlive the handler. The
    // constructor and destructor move the counter by one each, which makes it the number of sinks
    // now alive.
    explicit CountingSink(int &alive) : alive_(alive) { ++alive_; }
    ~CountingSink() override { --alive_; }
    void write(QByteArrayView slice) override
    {
        total_ += slice.size();
        largest_ = qMax<qint64>(largest_, slice.size());
    }
    // The largest slice shows whether the body was cut up or gathered first: 3145745 bytes in
    // slices of at most 65536 report 65536, while a body handed over in one piece would report
    // 3145745.
    void finish(Reply reply) override
    {
        reply.send(HttpAnswer::json("{\"received\":" + QByteArray::number(total_) + ",\"largest\":" + QByteArray::number(largest_) + "}"));
    }

private:
    int &alive_;
    qint64 total_ = 0;
    qint64 largest_ = 0;
};

// Publishing and uploads need the token "good"; a search echoes its body; a deck is sent
// from a source of its serverId's bytes.
class SmallHandler : public HttpHandler {
public:
    // Polled by the tests to see a sink appear and disappear.
    int sinksAlive = 0;
    QList<QByteArray> handled;  // targets, in order

    // Sees the head before the body is read. An HttpAnswer refuses, a sink takes the body as it
    // arrives, and ReadWhole leads to handle with the body complete.
    Decision decide(const HttpRequest &head) override
    {
        const bool needsSession = std::holds_alternative<route::Publish>(head.route) || std::holds_alternative<route::UploadAsset>(head.route);
        // Checked ahead of the sink below, so a refused upload creates none and sinksAlive stays
        // as it was.
        if (needsSession && head.header("authorization") != "Bearer good")
            return HttpAnswer::text(401, "sign in first");
        if (std::holds_alternative<route::UploadAsset>(head.route))
            return std::make_unique<CountingSink>(sinksAlive);
        return ReadWhole{};
    }

    void handle(HttpRequest request, Reply reply) override
    {
        // Recorded before the route is looked at, so unknown targets count too. Uploads go to a
        // sink instead and do not show up here.
        handled.append(request.target);
        if (std::holds_alternative<route::Search>(request.route))
            return reply.send(HttpAnswer::json("search:" + request.body));
        if (std::holds_alternative<route::Publish>(request.route))
            return reply.send(HttpAnswer::json("published:" + QByteArray::number(request.body.size())));
        // The id doubles as the answer's size: /api/decks/3 gives three bytes of 'd'. That lets a
        // test ask for an answer of any length without storing one.
        if (const auto *fetch = std::get_if<route::FetchDeck>(&request.route)) {
            HttpAnswer answer = HttpAnswer::json({});
            answer.length = fetch->serverId;
            // The count is shared with the lambda because the source is pulled from after this
            // method has returned; a reference to a local would dangle.
            auto left = std::make_shared<qint64>(fetch->serverId);
            answer.pull = std::make_shared<HttpAnswer::Pull>([left](qint64 most) {
                // Gives no more than is asked for and no more than is left. With 300000 left and
                // 65536 asked for each time, four pulls give 65536 and the fifth 37856.
                const qint64 n = qMin(most, *left);
                *left -= n;
                return std::optional(QByteArray(n, 'd'));
            });
            return reply.send(std::move(answer));
        }
        reply.send(HttpAnswer::text(404, "not found"));
    }
};

// Extra headers are pasted in as they are, so each must bring its own "\r\n". Content-Length is
// written even for an empty body, and bodyHoldingAHead relies on finding that "Content-Length: 0"
// to replace it.
QByteArray requestText(const QByteArray &method, const QByteArray &path, const QByteArray &body = {}, const QByteArray &headers = {})
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: h\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Takes the answers complete in `bytes` off its front.
QList<Answer> takeAnswers(QByteArray &bytes)
{
    QList<Answer> answers;
    for (;;) {
        // Without a blank line the head is still incomplete; the bytes stay where they are for the
        // next call.
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return answers;
        // Keeps the "\r\n" of the last header, so the search for '\r' below finds an end even when
        // Content-Length comes last.
        const QByteArray head = bytes.left(end + 2);
        // Lower-casing makes the name match in any case and keeps the length, so the offset also
        // holds in `head`. The 16 below is the length of "content-length: "; an answer without the
        // header counts as having no body.
        const qsizetype at = head.toLower().indexOf("content-length: ");
        const qint64 length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
        if (bytes.size() < end + 4 + length)
            return answers;
        // "HTTP/1.1 " takes nine characters, so the status digits are at 9 to 11.
        answers.append({head.mid(9, 3).toInt(), head, bytes.mid(end + 4, length)});
        bytes.remove(0, end + 4 + length);
    }
}

}  // namespace

class TestExchangeHttp : public QObject {
    Q_OBJECT

    SmallHandler handler_;
    // Declared after handler_ and so destroyed before it, as the server works with that handler.
    std::unique_ptr<HttpServer> server_;

    // Returns while the connection is still being made; what a test writes meanwhile is buffered
    // by the socket. The bound address is the one the server sees as the client's, and port 0 lets
    // the system pick a free one.
    std::unique_ptr<QTcpSocket> connect(const QString &from = QStringLiteral("127.0.0.1"))
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(from), 0);
        socket->connectToHost(QHostAddress::LocalHost, server_->port());
        return socket;
    }

    // Waits, serving the handler meanwhile, for `count` answers on the socket.
    static QList<Answer> answers(QTcpSocket &socket, QByteArray &pending, int count)
    {
        // May hold more than `count` answers when several arrive together, or fewer once ten
        // seconds have passed, so callers check the size before they index. Bytes of an unfinished
        // answer stay in `pending` for the next call.
        QList<Answer> found;
        QDeadlineTimer deadline(10000);
        while (found.size() < count && !deadline.hasExpired()) {
            QTest::qWait(5);
            pending += socket.readAll();
            found += takeAnswers(pending);
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TransportLimits limits;
        // Short limits keep the timeout tests quick: half a second a window, and two seconds of
        // idling, both well inside the ten seconds tooSlowIsLetGo waits.
        limits.rateWindowMs = 500;
        limits.minBytesPerSecond = 1024;  // 512 bytes a window
        limits.idleTimeoutMs = 2000;
        server_ = std::make_unique<HttpServer>(handler_, limits);
        QString error;
        QVERIFY2(server_->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    }

    void cleanupTestCase() { server_.reset(); }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<Route>("route");
        QTest::newRow("sign in") << QByteArray("POST") << QByteArray("/api/auth/google") << Route(route::SignIn{});
        QTest::newRow("sign in by GET") << QByteArray("GET") << QByteArray("/api/auth/google") << Route(route::MethodNotAllowed{});
        QTest::newRow("sign out") << QByteArray("POST") << QByteArray("/api/auth/signout") << Route(route::SignOut{});
        QTest::newRow("publish") << QByteArray("POST") << QByteArray("/api/decks") << Route(route::Publish{});
        // A known path with the wrong method is told apart from an unknown path.
        QTest::newRow("list all") << QByteArray("GET") << QByteArray("/api/decks") << Route(route::MethodNotAllowed{});
        QTest::newRow("search, query ignored") << QByteArray("GET") << QByteArray("/api/decks/search?x=1") << Route(route::Search{});
        QTest::newRow("fetch") << QByteArray("GET") << QByteArray("/api/decks/42") << Route(route::FetchDeck{42});
        QTest::newRow("fetch zero") << QByteArray("GET") << QByteArray("/api/decks/0") << Route(route::NotFound{});
        QTest::newRow("fetch signed") << QByteArray("GET") << QByteArray("/api/decks/+4") << Route(route::NotFound{});
        // This number would still fit a signed 64-bit integer, so it is the count of digits that
        // is refused, not an overflow.
        QTest::newRow("fetch 19 digits") << QByteArray("GET") << QByteArray("/api/decks/1234567890123456789") << Route(route::NotFound{});
        QTest::newRow("fetch by POST") << QByteArray("POST") << QByteArray("/api/decks/42") << Route(route::MethodNotAllowed{});
        QTest::newRow("asset list") << QByteArray("GET") << QByteArray("/api/decks/7/assets") << Route(route::ListAssets{7});
        QTest::newRow("asset upload") << QByteArray("POST") << QByteArray("/api/decks/7/assets") << Route(route::UploadAsset{7});
        QTest::newRow("asset download") << QByteArray("GET") << QByteArray("/api/decks/7/assets/9") << Route(route::DownloadAsset{7, 9});
        QTest::newRow("asset download by POST") << QByteArray("POST") << QByteArray("/api/decks/7/assets/9") << Route(route::MethodNotAllowed{});
        QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/api/decks/7/") << Route(route::NotFound{});
        QTest::newRow("deeper") << QByteArray("GET") << QByteArray("/api/decks/7/assets/9/x") << Route(route::NotFound{});
        QTest::newRow("other folder") << QByteArray("GET") << QByteArray("/api/deck/7") << Route(route::NotFound{});
        // The flag tells the page (GET, false) from its approval (POST, true).
        QTest::newRow("dev page") << QByteArray("GET") << QByteArray("/dev/oauth/authorize?a=b") << Route(route::DevAuthorize{false});
        QTest::newRow("dev approval") << QByteArray("POST") << QByteArray("/dev/oauth/authorize") << Route(route::DevAuthorize{true});
        QTest::newRow("dev token") << QByteArray("POST") << QByteArray("/dev/oauth/token") << Route(route::DevToken{});
        QTest::newRow("dev keys") << QByteArray("GET") << QByteArray("/dev/oauth/certs") << Route(route::DevKeys{});
        // A target must begin with '/'; anything else is a bad target, not a missing page.
        QTest::newRow("not a path") << QByteArray("GET") << QByteArray("api/decks/search") << Route(route::BadTarget{});
        QTest::newRow("absolute form") << QByteArray("GET") << QByteArray("http://h/api/decks") << Route(route::BadTarget{});
    }

    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(Route, route);
        QVERIFY(parseRoute(method, target) == route);
    }

    // A request's body that holds what looks like a head is never taken for one, whatever
    // the split of the bytes.
    void bodyHoldingAHead_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("not signed in") << false;
    }

    void bodyHoldingAHead()
    {
        QFETCH(bool, signedIn);
        // Taken for a head, this would pass as a signed-in publish and wait for 32 MiB, swallowing
        // the search sent at the end.
        const QByteArray fake = requestText("POST", "/api/decks", {}, "Authorization: Bearer good\r\n").replace("Content-Length: 0", "Content-Length: 33554432");
        const QByteArray body = fake + QByteArray(1000, 'b');
        const QByteArray publish = requestText("POST", "/api/decks", body, signedIn ? "Authorization: Bearer good\r\n" : "");
        // Leaves the last 500 filler bytes for later, so the whole fake head reaches the server
        // while the real body is still incomplete.
        const qsizetype split = publish.size() - 500;
        auto socket = connect();
        QByteArray pending;
        socket->write(requestText("GET", "/api/decks/search", "first") + publish.left(split));
        // Signed in, just the search can be answered yet, as the publish lacks 500 bytes. Without
        // a session the 401 needs no body, so both answers come.
        QList<Answer> found = answers(*socket, pending, signedIn ? 1 : 2);
        QVERIFY(found.size() >= (signedIn ? 1 : 2));
        QCOMPARE(found.first().status, 200);
        QCOMPARE(found.first().body, QByteArray("search:first"));
        if (!signedIn) {
            QCOMPARE(found.at(1).status, 401);
            // The connection has to end after the refusal: the rest of the unread body would
            // otherwise stand where the next head is expected.
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
            return;
        }
        socket->write(publish.mid(split));
        found = answers(*socket, pending, 1);
        QVERIFY(found.size() >= 1);
        QCOMPARE(found.first().status, 200);
        QCOMPARE(found.first().body, "published:" + QByteArray::number(body.size()));
        // Nothing more: the fake head was body.
        socket->write(requestText("GET", "/api/decks/search", "last"));
        found = answers(*socket, pending, 1);
        QVERIFY(found.size() >= 1);
        QCOMPARE(found.first().body, QByteArray("search:last"));
        QVERIFY(pending.isEmpty());
    }

    // An upload's body reaches the handler in bounded slices, all of it.
    void streamedBodyInSlices()
    {
        // Forty-eight slices of 65536 bytes and 17 bytes over, so the end of the body does not
        // fall on a slice boundary.
        const QByteArray body(3 * 1024 * 1024 + 17, 'u');
        auto socket = connect();
        socket->write(requestText("POST", "/api/decks/5/assets", body, "Authorization: Bearer good\r\n"));
        QByteArray pending;
        const QList<Answer> found = answers(*socket, pending, 1);
        QVERIFY(found.size() >= 1);
        QCOMPARE(found.first().status, 200);
        QCOMPARE(found.first().body, "{\"received\":" + QByteArray::number(body.size()) + ",\"largest\":65536}");
        QCOMPARE(handler_.sinksAlive, 0);
    }

    // A client gone mid-upload leaves nothing behind on the handlers' side.
    void uploadCutShortIsLetGo()
    {
        auto socket = connect();
        // The head promises 1 MiB but the last 1000 bytes are held back, so the sink cannot
        // finish.
        socket->write(requestText("POST", "/api/decks/5/assets", QByteArray(1024 * 1024, 'u'), "Authorization: Bearer good\r\n")
                          .chopped(1000));
        // The sink must be seen alive before the abort; otherwise the wait for zero could pass
        // before the upload had begun.
        QTRY_COMPARE_WITH_TIMEOUT(handler_.sinksAlive, 1, 5000);
        socket->abort();
        QTRY_COMPARE_WITH_TIMEOUT(handler_.sinksAlive, 0, 5000);
    }

    void sourcedAnswer()
    {
        auto socket = connect();
        // Both requests go out together. The second answer can be cut out correctly only if the
        // first sent exactly the length it announced.
        socket->write(requestText("GET", "/api/decks/300000") + requestText("GET", "/api/decks/3"));
        QByteArray pending;
        const QList<Answer> found = answers(*socket, pending, 2);
        QVERIFY(found.size() >= 2);
        QCOMPARE(found.at(0).body, QByteArray(300000, 'd'));
        QCOMPARE(found.at(1).body, QByteArray(3, 'd'));
    }

    void tooSlowIsLetGo_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<int>("status");  // of the last answer; 0: none
        QTest::newRow("head dripping") << QByteArray("GET /api/decks/search HTTP/1.1\r\nX-Slow: ") << 408;
        // Sends the head and 100 of the 2000 body bytes; the other 1900 would take over three
        // minutes at the drip's pace.
        QTest::newRow("body dripping") << requestText("GET", "/api/decks/search", QByteArray(2000, 'a')).chopped(1900) << 408;
        QTest::newRow("idle after an answer") << requestText("GET", "/api/decks/search") << 200;
    }

    // A byte every 100 ms is below the rate; a search from another address is answered meanwhile.
    void tooSlowIsLetGo()
    {
        QFETCH(QByteArray, start);
        QFETCH(int, status);
        auto slow = connect(QStringLiteral("127.0.0.2"));
        slow->write(start);
        QByteArray received;
        // The idle row expects 200 and sends nothing further; the other rows keep dripping.
        const bool drip = status != 200;
        // Each poll reads what has come, writes one byte if dripping and still connected, and then
        // yields the comma expression's last value: whether the connection has closed. About five
        // bytes fall in a window that asks for 512.
        QTRY_VERIFY_WITH_TIMEOUT((received += slow->readAll(), drip && slow->state() == QAbstractSocket::ConnectedState
                                                                  ? slow->write("x") : 0,
                                  slow->state() == QAbstractSocket::UnconnectedState), 10000);
        received += slow->readAll();
        QList<Answer> found = takeAnswers(received);
        QVERIFY(!found.isEmpty());
        // For the idle row this also shows that the close brought no further answer after the 200.
        QCOMPARE(found.last().status, status);
    }

    // A client that asks on and never reads holds what the socket buffers take, then goes.
    void pipeliningWithoutReading()
    {
        auto socket = connect();
        QVERIFY(socket->waitForConnected(5000));
        // Qt stops reading once its one-byte buffer is full, so the system's socket buffers fill
        // up and the server can send no more. The 200 answers would come to 200 MB.
        socket->setReadBufferSize(1);
        const QByteArray ask = requestText("GET", "/api/decks/1000000");
        // The list also holds earlier tests' requests, so just the growth is compared.
        const int before = handler_.handled.size();
        for (int i = 0; i < 200; ++i)
            socket->write(ask);
        QTRY_VERIFY_WITH_TIMEOUT(peerClosed(*socket), 10000);
        // Far fewer than were asked got to the handler: the rest were never read.
        QVERIFY2(handler_.handled.size() - before < 50, QByteArray::number(handler_.handled.size() - before).constData());
    }
};

QUENNEL_TEST_MAIN(TestExchangeHttp)
#include "test_exchange_http.moc"
