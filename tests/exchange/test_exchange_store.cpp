// What the exchange server keeps and refuses to keep: multipart bodies of any shape,
// names, quotas, replacing and crashing. The real process on loopback, real HTTP.

#include "core/records/deck.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/exchange_limits.h"
#include "exchange/identity/jwt.h"
#include "exchange/store/database.h"
#include "exchange_process.h"
#include "support/quennel_test.h"
#include "support/temporary_postgres.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QUuid>

#include <algorithm>

namespace {

struct Reply {
    int status = -1;  // -1: no answer
    QByteArray body;
    QByteArray retryAfter;
    QByteArray nginxPlace;  // X-Accel-Redirect

    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
};

const QByteArray boundary = "store-test-boundary.7Qx";

QByteArray assetKey(int n) { return QByteArray::number(n).rightJustified(32, '0'); }

QByteArray filePart(const QByteArray &filename, const QByteArray &bytes)
{
    return "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename
        + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
}

// The program's upload: one part "file".
QByteArray multipart(const QByteArray &filename, const QByteArray &bytes)
{
    return "--" + boundary + filePart(filename, bytes) + "\r\n--" + boundary + "--\r\n";
}

QByteArray repeated(const QByteArray &unit, qint64 size) { return unit.repeated(int(size / unit.size())); }

QByteArray deckJson(const QString &name)
{
    Deck deck(name);
    deck.list->push_back(std::make_shared<QNCard>("front", "back"));
    return deck.toJson();
}

QJsonValue member(const QJsonValue &object, const char *key) { return object.toObject().value(QLatin1String(key)); }

QString unique(const char *word) { return QStringLiteral("%1%2").arg(QLatin1String(word)).arg(QDateTime::currentMSecsSinceEpoch()); }

// The tables as the server made them before it recorded a schema version.
const char *const unversionedSchema[] = {
    "CREATE TABLE decks (server_id INTEGER PRIMARY KEY AUTOINCREMENT, deck_id TEXT NOT NULL, name TEXT NOT NULL,"
    " owner TEXT NOT NULL, body BLOB NOT NULL, published INTEGER NOT NULL)",
    "CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, deck INTEGER NOT NULL REFERENCES decks(server_id),"
    " filename TEXT NOT NULL, size INTEGER NOT NULL, file TEXT, UNIQUE(deck, filename))",
    "CREATE INDEX decks_by_owner ON decks(owner, deck_id)",
    "CREATE TABLE sessions (hash BLOB PRIMARY KEY, account TEXT NOT NULL, expires INTEGER NOT NULL)",
    "CREATE TABLE usage (owner TEXT PRIMARY KEY, decks INTEGER NOT NULL, bytes INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TRIGGER usage_deck_added AFTER INSERT ON decks BEGIN"
    " INSERT INTO usage (owner, decks, bytes) VALUES (NEW.owner, 1, LENGTH(NEW.body))"
    " ON CONFLICT(owner) DO UPDATE SET decks = decks + 1, bytes = bytes + excluded.bytes; END",
    "CREATE TRIGGER usage_deck_replaced AFTER UPDATE OF body ON decks BEGIN"
    " UPDATE usage SET bytes = bytes - LENGTH(OLD.body) + LENGTH(NEW.body) WHERE owner = NEW.owner; END",
    "CREATE TRIGGER usage_deck_removed AFTER DELETE ON decks BEGIN"
    " UPDATE usage SET decks = decks - 1, bytes = bytes - LENGTH(OLD.body) WHERE owner = OLD.owner; END",
    "CREATE TRIGGER usage_asset_added AFTER INSERT ON assets BEGIN"
    " UPDATE usage SET bytes = bytes + NEW.size WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_resized AFTER UPDATE OF size ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size + NEW.size"
    " WHERE owner = (SELECT owner FROM decks WHERE server_id = NEW.deck); END",
    "CREATE TRIGGER usage_asset_removed AFTER DELETE ON assets BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size WHERE owner = (SELECT owner FROM decks WHERE server_id = OLD.deck); END",
};

// Names of decks in the data folders made below, each published under its own deck id.
const QStringList fixtureNames{QStringLiteral("Spanish verbs"), QStringLiteral("Straße der Wörter"),
                               QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("spanish VERBS")};

// A data folder's database made with these statements, holding the fixture decks;
// `extra` runs after them.
bool makeDatabase(const QString &dir, const QStringList &extra)
{
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(dir + QStringLiteral("/exchange.sqlite"));
        QSqlQuery query(db);
        made = db.open();
        for (const char *statement : unversionedSchema)
            made = made && query.exec(QLatin1String(statement));
        for (qsizetype i = 0; i < fixtureNames.size(); ++i) {
            made = made && query.prepare(QStringLiteral("INSERT INTO decks (deck_id, name, owner, body, published) VALUES (?, ?, ?, ?, ?)"));
            query.addBindValue(QStringLiteral("deck-%1").arg(i));
            query.addBindValue(fixtureNames[i]);
            query.addBindValue(QStringLiteral("owner-%1").arg(i % 2));
            query.addBindValue(deckJson(fixtureNames[i]));
            query.addBindValue(1'700'000'000 + i);
            made = made && query.exec();
        }
        made = made && query.exec(QStringLiteral("INSERT INTO assets (deck, filename, size, file) VALUES (1, 'a.png', 5, 'f1')"));
        for (const QString &statement : extra)
            made = made && query.exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    writeFile(dir + QStringLiteral("/assets/f1"), "bytes");
    return made;
}

// Every table's definition and rows.
QStringList contents(const QString &dir)
{
    QStringList lines;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("contents"));
        db.setDatabaseName(dir + QStringLiteral("/exchange.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return {QStringLiteral("unreadable")};
        QSqlQuery schema(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"), db);
        QStringList tables;
        while (schema.next()) {
            lines.append(schema.value(2).toString());
            if (schema.value(0).toString() == u"table" && !schema.value(1).toString().startsWith(u"sqlite_"))
                tables.append(schema.value(1).toString());
        }
        for (const QString &table : tables) {
            QSqlQuery rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(table), db);
            while (rows.next()) {
                QStringList values;
                for (int i = 0; i < rows.record().count(); ++i)
                    values.append(rows.value(i).toString());
                lines.append(table + QStringLiteral(": ") + values.join(u'|'));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("contents"));
    return lines;
}

}  // namespace

class TestExchangeStore : public QObject {
    Q_OBJECT

    // One server process and its data folder, or the PostgreSQL database it shares.
    struct Server {
        QTemporaryDir dir;
        QStringList options;
        std::unique_ptr<QProcess> process;
        QString base;
        QString database;  // in the test's cluster; none: SQLite in `dir`

        QStringList storage(const TemporaryPostgres &postgres) const
        {
            if (database.isEmpty())
                return {QStringLiteral("--data-dir"), dir.path()};
            return {QStringLiteral("--database"), postgres.url(database)};
        }
        bool start(const TemporaryPostgres &postgres)
        {
            process = launchExchange(storage(postgres) + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                                      QStringLiteral("--dev-identity")}
                                         + options,
                                     base);
            return bool(process);
        }
        bool stop()
        {
            process->terminate();
            return process->waitForFinished(10000) && process->exitStatus() == QProcess::NormalExit
                && process->exitCode() == 0;
        }
        QString assets() const { return dir.path() + QStringLiteral("/assets"); }
        ~Server()
        {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    };

    TemporaryPostgres postgres_;
    Server main_;
    QNetworkAccessManager network_;

    Reply wait(QNetworkReply *reply)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Reply result;
        if (reply->isFinished() || finished.wait(60000)) {
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.body = reply->readAll();
            result.retryAfter = reply->rawHeader("Retry-After");
            result.nginxPlace = reply->rawHeader("X-Accel-Redirect");
        }
        reply->deleteLater();
        return result;
    }

    QNetworkRequest request(const Server &server, const QString &path, const QByteArray &token = {},
                            const QByteArray &contentType = "application/json; charset=utf-8")
    {
        QNetworkRequest r(QUrl(server.base + path));
        if (!token.isEmpty())
            r.setRawHeader("Authorization", "Bearer " + token);
        r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        return r;
    }

    Reply get(const Server &server, const QString &path) { return wait(network_.get(request(server, path))); }

    Reply search(const Server &server, const QString &query)
    {
        return wait(network_.sendCustomRequest(request(server, QStringLiteral("/api/decks/search")), "GET", query.toUtf8()));
    }

    Reply publish(const Server &server, const QByteArray &deck, const QByteArray &token)
    {
        return wait(network_.post(request(server, QStringLiteral("/api/decks"), token), deck));
    }

    Reply uploadBody(const Server &server, qint64 serverId, const QByteArray &body, const QByteArray &token)
    {
        return wait(network_.post(request(server, QStringLiteral("/api/decks/%1/assets").arg(serverId), token,
                                          "multipart/form-data; boundary=" + boundary),
                                  body));
    }

    Reply upload(const Server &server, qint64 serverId, const QByteArray &filename, const QByteArray &bytes,
                 const QByteArray &token)
    {
        return uploadBody(server, serverId, multipart(filename, bytes), token);
    }

    // A session for the account, signed in with an ID token of the server's own
    // development provider.
    QByteArray signIn(const Server &server, const QString &account)
    {
        return signInReply(server, idToken(server, account)).object().value(QLatin1String("token")).toString().toLatin1();
    }

    Reply signInReply(const Server &server, const QByteArray &idToken)
    {
        return wait(network_.post(request(server, QStringLiteral("/api/auth/google")),
                                  QJsonDocument(QJsonObject{{QStringLiteral("idToken"), QString::fromLatin1(idToken)}})
                                      .toJson(QJsonDocument::Compact)));
    }

    // An ID token of the server's own development provider.
    QByteArray idToken(const Server &server, const QString &account)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{QStringLiteral("iss"), server.base}, {QStringLiteral("aud"), QStringLiteral("quennel-desktop")},
                                 {QStringLiteral("sub"), account}, {QStringLiteral("iat"), now},
                                 {QStringLiteral("exp"), now + 600},
                                 // each ID token is good for one session
                                 {QStringLiteral("jti"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        const RsaKey key = RsaKey::fromPrivatePem(
            server.database.isEmpty()
                ? readFile(server.dir.path() + QStringLiteral("/dev-identity-key.pem"))
                : postgres_.value(server.database, QStringLiteral("SELECT value FROM kept_secrets WHERE name = 'dev-identity-key.pem'"))
                      .value_or(QVariant())
                      .toByteArray());
        return signJwt(key, claims);
    }

    qint64 published(const Server &server, const QByteArray &deck, const QByteArray &token)
    {
        return publish(server, deck, token).object().value(QLatin1String("serverId")).toInteger();
    }

    // The deck's assets as {filename: id}.
    QMap<QString, QString> assetIds(const Server &server, qint64 serverId)
    {
        QMap<QString, QString> ids;
        for (const QJsonValue &entry : get(server, QStringLiteral("/api/decks/%1/assets").arg(serverId)).array())
            ids.insert(member(entry, "filename").toString(), member(entry, "id").toString());
        return ids;
    }

    // Starts a server of its own with these options, on a database of the test's
    // cluster when given one.
    std::unique_ptr<Server> server(const QStringList &options, const QString &database = {})
    {
        auto server = std::make_unique<Server>();
        server->options = options;
        server->database = database;
        return server->start(postgres_) ? std::move(server) : nullptr;
    }

    // A fresh PostgreSQL database for "postgres", none for "sqlite".
    std::optional<QString> databaseFor(const QString &backend)
    {
        if (backend == u"sqlite")
            return QString();
        return postgres_.createDatabase();
    }

    static void addBackends()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    // The most memory the server process has held so far, in bytes.
    static qint64 peakMemory(const Server &server)
    {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(server.process->processId()));
        const qsizetype at = status.indexOf("VmHWM:");
        return at < 0 ? -1 : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong() * 1024;
    }

    // The head of an upload of `bodyBytes`, sent on a raw connection.
    static QByteArray uploadHead(const Server &server, qint64 deck, const QByteArray &token, qint64 bodyBytes, bool expectContinue)
    {
        return "POST /api/decks/" + QByteArray::number(deck) + "/assets HTTP/1.1\r\nHost: " + QUrl(server.base).authority().toLatin1()
            + "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
            + "\r\nContent-Length: " + QByteArray::number(bodyBytes) + (expectContinue ? "\r\nExpect: 100-continue" : "")
            + "\r\n\r\n";
    }

    // Another connection renames the server's tables, each from its name plus `from` to
    // its name plus `to`: taken away from under the server, or given back.
    bool renameTables(const Server &server, std::initializer_list<const char *> tables, const char *from, const char *to)
    {
        QStringList statements;
        for (const char *table : tables)
            statements.append(QStringLiteral("ALTER TABLE %1%2 RENAME TO %1%3").arg(QLatin1String(table), QLatin1String(from), QLatin1String(to)));
        // A transaction of the server's holding the table fails the test rather than hangs it.
        if (!server.database.isEmpty())
            return postgres_.exec(server.database, QStringList{QStringLiteral("SET lock_timeout = '10s'")} + statements);
        bool done = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alter"));
            db.setDatabaseName(server.dir.path() + QStringLiteral("/exchange.sqlite"));
            QSqlQuery query(db);
            done = db.open();
            for (const QString &statement : statements)
                done = done && query.exec(statement);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("alter"));
        return done;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(postgres_.isRunning(), qPrintable(postgres_.error()));
        // How servers are given the password: never on their command line.
        qputenv("PGPASSWORD", TemporaryPostgres::password);
        QVERIFY(main_.start(postgres_));
    }
    void cleanupTestCase() { QVERIFY(main_.stop()); }

    // An upload near the limit is kept byte for byte while the server holds a few
    // slices of it, never the whole.
    void largeUploadStreamed_data() { addBackends(); }

    void largeUploadStreamed()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        // The address sanitizer keeps freed memory aside a while, to catch its later use,
        // and gives each call a frame of a stack of its own, a new one call after call;
        // the peak would count both: the server measured here reuses memory at once.
        const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":")
                                    + "quarantine_size_mb=0:detect_stack_use_after_return=0");
        const auto server = this->server({}, *database);
        if (sanitizerOptions.isEmpty())
            qunsetenv("ASAN_OPTIONS");
        else
            qputenv("ASAN_OPTIONS", sanitizerOptions);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("large"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("large")), token);
        const QByteArray bytes = secureRandom(30 * 1024 * 1024);
        const qint64 before = peakMemory(*server);
        QVERIFY(before > 0);
        const Reply reply = upload(*server, deck, assetKey(1) + "-large.bin", bytes, token);
        QCOMPARE(reply.status, 200);
        const qint64 growth = peakMemory(*server) - before;
        QVERIFY2(growth < bytes.size() / 4, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
        QVERIFY(get(*server, QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(member(reply.object(), "id").toString())).body
                == bytes);
        QVERIFY(server->stop());
    }

    // A client gone mid-body leaves no asset, and no file or blob rows of it.
    void droppedUploadLeavesNothing_data() { addBackends(); }

    void droppedUploadLeavesNothing()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("dropping"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("dropping")), token);
        // An asset stored before stays as it was.
        const QByteArray earlier = secureRandom(512 * 1024);
        QCOMPARE(upload(*server, deck, assetKey(2) + "-kept.bin", earlier, token).status, 200);
        const QByteArray body = multipart(assetKey(1) + "-dropped.bin", secureRandom(8 * 1024 * 1024));
        // Files, or blob rows as another connection sees them: none of an upload under way.
        const auto query = [&](const QString &statement) {
            const auto found = postgres_.value(*database, statement);
            return found ? found->toLongLong() : -1;
        };
        const auto kept = [&]() -> qint64 {
            if (database->isEmpty())
                return QDir(server->assets()).entryList(QDir::Files | QDir::Hidden).size();
            return query(QStringLiteral("SELECT (SELECT COUNT(*) FROM blob_chunks) + (SELECT COUNT(*) FROM blobs)"));
        };
        // What is on disk, written or not.
        const auto written = [&]() -> qint64 {
            if (database->isEmpty())
                return kept();
            return query(QStringLiteral("SELECT pg_total_relation_size('blob_chunks')"));
        };
        const qint64 keptBefore = kept();
        const qint64 writtenBefore = written();
        QVERIFY(keptBefore >= 0 && writtenBefore >= 0);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(uploadHead(*server, deck, token, body.size(), false) + body.first(body.size() / 2));
        // The half sent is written out as it arrives.
        const qint64 grown = database->isEmpty() ? 1 : 2 * 1024 * 1024;
        QTRY_VERIFY_WITH_TIMEOUT(written() >= writtenBefore + grown, 10000);
        socket.abort();
        QTRY_COMPARE_WITH_TIMEOUT(kept(), keptBefore, 10000);
        QCOMPARE(assetIds(*server, deck).keys(), QStringList{QString::fromUtf8(assetKey(2) + "-kept.bin")});
        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(assetIds(*server, deck).first())).body, earlier);
        QVERIFY(server->stop());
    }

    // Refused by the head alone: the client waiting to send its body is answered at once.
    void uploadRefusedBeforeItsBody_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<int>("status");
        QTest::newRow("not signed in") << QStringLiteral("nobody") << qint64(1000) << 401;
        QTest::newRow("not the publisher") << QStringLiteral("other") << qint64(1000) << 403;
        QTest::newRow("over the quota") << QStringLiteral("publisher") << qint64(2 * 1024 * 1024) << 413;
    }

    void uploadRefusedBeforeItsBody()
    {
        QFETCH(QString, who);
        QFETCH(qint64, bodyBytes);
        QFETCH(int, status);
        const auto server = this->server({QStringLiteral("--quota-mib"), QStringLiteral("1")});
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("publisher"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("refusing")), token);
        const QByteArray sender = who == u"nobody" ? QByteArray("no-such-session") : who == u"other" ? signIn(*server, who) : token;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(uploadHead(*server, deck, sender, bodyBytes, true));
        QByteArray pending;
        const auto answer = readAnswer(socket, pending, 10000);
        QVERIFY(answer);
        QCOMPARE(answer->status(), status);
        QCOMPARE(assetIds(*server, deck).size(), 0);
        QVERIFY(server->stop());
    }

    // On PostgreSQL each upload under way holds a connection of its own: past the few
    // allowed, one is told to come back before it sends its body, and is let in once
    // another ends.
    void uploadsBeyondTheirConnectionsWait()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("busy"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("busy")), token);
        const auto start = [&](QTcpSocket &socket) {
            socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
            socket.write(uploadHead(*server, deck, token, 1024 * 1024, true));
            return socket.waitForConnected(5000);
        };
        std::vector<std::unique_ptr<QTcpSocket>> under(limits::databaseUploads);
        for (auto &socket : under) {
            socket = std::make_unique<QTcpSocket>();
            QVERIFY(start(*socket));
            // Taken: the body is asked for.
            QTRY_VERIFY_WITH_TIMEOUT(socket->waitForReadyRead(100) || socket->bytesAvailable(), 10000);
            QVERIFY(socket->peek(64).startsWith("HTTP/1.1 100 "));
        }
        QTcpSocket refused;
        QVERIFY(start(refused));
        QByteArray pending;
        const auto answer = readAnswer(refused, pending, 10000);
        QVERIFY(answer);
        QCOMPARE(answer->status(), 503);
        under.back()->abort();
        QTRY_COMPARE_WITH_TIMEOUT(upload(*server, deck, assetKey(1) + "-later.bin", "later", token).status, 200, 10000);
        QVERIFY(server->stop());
    }

    // Checked ahead by its length, an upload is refused only when its content cannot
    // fit: one that fits to the byte is stored, one byte more is not.
    void uploadNearTheQuota_data()
    {
        QTest::addColumn<qint64>("spare");
        QTest::addColumn<int>("status");
        QTest::newRow("fits exactly") << qint64(0) << 200;
        QTest::newRow("fits by a few bytes") << qint64(3) << 200;
        QTest::newRow("one byte over") << qint64(-1) << 413;
    }

    void uploadNearTheQuota()
    {
        QFETCH(qint64, spare);
        QFETCH(int, status);
        const auto server = this->server({QStringLiteral("--quota-mib"), QStringLiteral("1")});
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("filling"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("filling")), token);
        const qint64 deckBytes = get(*server, QStringLiteral("/api/decks/%1").arg(deck)).body.size();
        QVERIFY(deckBytes > 0);
        const QByteArray bytes(1024 * 1024 - deckBytes - spare, 'f');
        QCOMPARE(upload(*server, deck, assetKey(1) + "-fill.bin", bytes, token).status, status);
        QCOMPARE(assetIds(*server, deck).size(), status == 200 ? 1 : 0);
        QVERIFY(server->stop());
    }

    // Uploads under way count against the quota: one held short of its end leaves no
    // room for another its size, announced or sent without a length, until it ends.
    void uploadsInFlightCountAgainstTheQuota_data()
    {
        QTest::addColumn<bool>("chunked");  // the second upload's body, of untold length
        QTest::newRow("announced length") << false;
        QTest::newRow("chunked") << true;
    }

    void uploadsInFlightCountAgainstTheQuota()
    {
        QFETCH(bool, chunked);
        const auto server = this->server({QStringLiteral("--quota-mib"), QStringLiteral("1")});
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("holding"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("holding")), token);
        const QByteArray body = multipart(assetKey(1) + "-held.bin", QByteArray(600'000, 'h'));
        QTcpSocket held;
        held.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
        QVERIFY(held.waitForConnected(5000));
        held.write(uploadHead(*server, deck, token, body.size(), false) + body.chopped(1));
        QVERIFY(held.waitForBytesWritten(5000));
        const QByteArray second = multipart(assetKey(2) + "-second.bin", QByteArray(600'000, 's'));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
        QVERIFY(socket.waitForConnected(5000));
        if (chunked) {
            // Refused as its bytes come: none of them kept.
            QByteArray head = uploadHead(*server, deck, token, 0, false);
            head.replace("Content-Length: 0", "Transfer-Encoding: chunked");
            socket.write(head + QByteArray::number(second.size(), 16) + "\r\n" + second + "\r\n0\r\n\r\n");
        } else {
            // Refused by its head.
            socket.write(uploadHead(*server, deck, token, second.size(), true));
        }
        QByteArray pending;
        const auto answer = readAnswer(socket, pending, 10000);
        QVERIFY(answer);
        QCOMPARE(answer->status(), 413);
        // Cut short, the held one gives its room back.
        held.abort();
        QTRY_COMPARE_WITH_TIMEOUT(uploadBody(*server, deck, second, token).status, 200, 10000);
        QCOMPARE(assetIds(*server, deck).keys(), QStringList{QString::fromUtf8(assetKey(2) + "-second.bin")});
        QVERIFY(server->stop());
    }

    // However small, an asset costs the account at least a few KiB: empty files do
    // not come by the million.
    void emptyAssetsCostTheirShare_data() { addBackends(); }

    void emptyAssetsCostTheirShare()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({QStringLiteral("--quota-mib"), QStringLiteral("1")}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("empty"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("empty")), token);
        // One file takes all but the room of three and a half empty ones.
        const qint64 deckBytes = get(*server, QStringLiteral("/api/decks/%1").arg(deck)).body.size();
        const qint64 large = 1024 * 1024 - deckBytes - 3 * limits::assetLeastBytes - limits::assetLeastBytes / 2;
        QCOMPARE(upload(*server, deck, assetKey(9) + "-large", QByteArray(large, 'l'), token).status, 200);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(upload(*server, deck, assetKey(i) + "-empty", {}, token).status, 200);
        const Reply over = upload(*server, deck, assetKey(4) + "-empty", {}, token);
        QCOMPARE(over.status, 413);
        // Replacing one costs nothing more.
        QCOMPARE(upload(*server, deck, assetKey(1) + "-empty", "x", token).status, 200);
        QVERIFY(server->stop());
    }

    // The list of a deck's assets comes a page at a time, each page's last entry
    // naming where the next begins; together they hold every asset once.
    void assetListPaged()
    {
        const auto server = this->server({});
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("paging"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("paging")), token);
        const int count = limits::assetListPage + 3;
        for (int i = 1; i <= count; ++i)
            QCOMPARE(upload(*server, deck, assetKey(i) + "-p", {}, token).status, 200);
        QStringList names;
        QString after;
        int pages = 0;
        do {
            const Reply page = get(*server, QStringLiteral("/api/decks/%1/assets").arg(deck)
                                                + (after.isEmpty() ? QString() : QStringLiteral("?after=") + after));
            QCOMPARE(page.status, 200);
            const QJsonArray list = page.array();
            QVERIFY(list.size() <= limits::assetListPage);
            for (const QJsonValue &entry : list)
                names.append(member(entry, "filename").toString());
            after = member(list.last(), "next").toString();
            ++pages;
        } while (!after.isEmpty() && pages < 10);
        QCOMPARE(pages, 2);
        QCOMPARE(names.size(), count);
        QCOMPARE(names.last(), QString::fromUtf8(assetKey(count) + "-p"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), count);
        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1/assets?after=x").arg(deck)).status, 400);
        QVERIFY(server->stop());
    }

    // Bodies near the upload limit, shaped to make a parser go back over what it has read.
    void multipartOfAnyShapeAnsweredQuickly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const qint64 size = limits::assetBytes;
        const QByteArray delimiter = "--" + boundary;
        const QByteArray name = assetKey(11) + "-shape.bin";
        const QByteArray file = filePart(name, "bytes") + "\r\n" + delimiter + "--\r\n";
        QTest::newRow("many empty parts") << delimiter + repeated("\r\n\r\n\r\n" + delimiter, size) + file << 400;
        QTest::newRow("many parts with a header")
            << delimiter + repeated("\r\nX-Part: 1\r\n\r\n\r\n" + delimiter, size) + file << 400;
        QTest::newRow("near misses of the delimiter in the file")
            << delimiter + filePart(name, repeated("\r\n" + delimiter.chopped(1) + '!', size - 1024)) + "\r\n" + delimiter + "--"
            << 200;
        QTest::newRow("long preamble") << repeated("\r\n-", size) + "\r\n" + delimiter + file << 200;
        QTest::newRow("quotes and blanks in a header")
            << delimiter + "\r\nContent-Disposition: form-data; name=\"" + repeated("\" ", size / 2)
                + QByteArray(size / 2, ' ') + "\r\n\r\nx\r\n" + delimiter + "--"
            << 400;
        QTest::newRow("part never closed") << delimiter + filePart(name, QByteArray(size - 1024, 'x')) << 400;
        QTest::newRow("headers run into the delimiter")
            << delimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" + delimiter + "--"
            << 400;
    }

    void multipartOfAnyShapeAnsweredQuickly()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QByteArray token = signIn(main_, QStringLiteral("shapes"));
        const qint64 serverId = published(main_, deckJson(QStringLiteral("shapes")), token);
        QElapsedTimer timer;
        timer.start();
        const Reply reply = uploadBody(main_, serverId, body, token);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.body.isEmpty());
        // Read once, the largest body takes a fraction of this; read again per part, hours.
        QVERIFY2(elapsed < 15000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(assetIds(main_, serverId).size(), status == 200 ? 1 : 0);
    }

    void publishedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no name") << QByteArray(R"({"shuffle":false,"list":[],"type":"item"})") << 200;
        QTest::newRow("null name") << QByteArray(R"({"name":null,"list":[],"type":"item"})") << 200;
        QTest::newRow("longest name") << deckJson(QString(limits::deckNameChars, u'n')) << 200;
        QTest::newRow("name one too long") << deckJson(QString(limits::deckNameChars + 1, u'n')) << 400;
        QTest::newRow("30 MiB name") << deckJson(QString(30 * 1024 * 1024, u'n')) << 400;
        QTest::newRow("name in other scripts") << deckJson(QStringLiteral("Verbes fran\u00e7ais \u65e5\u672c\u8a9e \u0639\u0631\u0628\u064a")) << 200;
        QTest::newRow("name with a right-to-left override") << deckJson(QStringLiteral("gpj.\u202eexe")) << 400;
        QTest::newRow("name with a zero width space") << deckJson(QStringLiteral("Ver\u200bbs")) << 400;
        QTest::newRow("name with NUL") << deckJson(QString::fromUtf16(u"Ver\0bs", 6)) << 400;
        QTest::newRow("name with a line break") << deckJson(QStringLiteral("Verbs\nAdmin notice")) << 400;
        const QByteArray longId = '"' + QByteArray(limits::deckIdBytes + 1, 'i') + '"';
        QTest::newRow("empty id") << QByteArray(R"({"name":"no id","id":"","list":[],"type":"item"})") << 400;
        QTest::newRow("id too long") << R"({"name":"long id","id":)" + longId + R"(,"list":[],"type":"item"})" << 400;
    }

    void publishedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QByteArray token = signIn(main_, QStringLiteral("bodies"));
        const QByteArray before = search(main_, QStringLiteral("n")).body;
        const Reply reply = publish(main_, body, token);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            const qint64 serverId = reply.object().value(QLatin1String("serverId")).toInteger();
            QCOMPARE(get(main_, QStringLiteral("/api/decks/%1").arg(serverId)).body, body);
            QVERIFY(reply.object().value(QLatin1String("name")).isString());
        } else {
            QVERIFY(reply.body.contains("nothing was stored"));
            QCOMPARE(search(main_, QStringLiteral("n")).body, before);
        }
    }

    // A deck published again under its id is served as it is now, not as it was
    // when it was last served.
    void republishedDeckServedAnew_data() { addBackends(); }

    void republishedDeckServedAnew()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto own = database->isEmpty() ? nullptr : server({}, *database);
        const Server &server = own ? *own : main_;
        const QByteArray token = signIn(server, QStringLiteral("republisher"));
        Deck deck(unique("Before"));
        const qint64 id = published(server, deck.toJson(), token);
        QCOMPARE(get(server, QStringLiteral("/api/decks/%1").arg(id)).body, deck.toJson());
        deck.name = unique("After");
        deck.list->push_back(std::make_shared<QNCard>("another", "card"));
        QCOMPARE(published(server, deck.toJson(), token), id);
        QCOMPARE(get(server, QStringLiteral("/api/decks/%1").arg(id)).body, deck.toJson());
    }

    void misleadingAssetNamesRefused_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("status");
        const char16_t refused[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E,
                                    0x200F, 0x061C, 0x2215, 0x2044, 0xFF0F, 0x29F8, 0x29F5, 0xFF3C, 0xFE68};
        for (char16_t c : refused) {
            QTest::addRow("U+%04X", unsigned(c)) << QStringLiteral("cat%1gnp.exe").arg(QChar(c)) << 400;
        }
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b.png") << 400;
        QTest::newRow("line separator") << QStringLiteral("a\u2028b.png") << 400;
        QTest::newRow("very heavy solidus") << QStringLiteral("a") + QString::fromUcs4(U"\U0001F67C") + QStringLiteral("b") << 400;
        // Joiners belong to the spelling of words in several scripts.
        QTest::newRow("zero-width non-joiner") << QStringLiteral("می\u200Cخواهم.mp3") << 200;
        QTest::newRow("Hebrew") << QStringLiteral("שלום.png") << 200;
    }

    void misleadingAssetNamesRefused()
    {
        QFETCH(QString, base);
        QFETCH(int, status);
        const QByteArray token = signIn(main_, QStringLiteral("names"));
        const qint64 serverId = published(main_, deckJson(QStringLiteral("names")), token);
        const QByteArray filename = assetKey(12) + '-' + base.toUtf8();
        QCOMPARE(upload(main_, serverId, filename, "bytes", token).status, status);
        QCOMPARE(assetIds(main_, serverId).keys(), status == 200 ? QStringList{QString::fromUtf8(filename)} : QStringList());
    }

    // Anyone may publish a deck under the id and name of another's: search tells them
    // apart by who published each. An account publishing its deck again replaces it.
    void searchShowsWhoPublished()
    {
        const QString name = unique("Lookalike");
        const QByteArray body = deckJson(name);
        const QByteArray first = signIn(main_, QStringLiteral("first-publisher"));
        const QByteArray second = signIn(main_, QStringLiteral("second-publisher"));
        const qint64 original = published(main_, body, first);
        const qint64 copy = published(main_, body, second);
        QVERIFY(original > 0 && copy > original);
        QCOMPARE(upload(main_, original, assetKey(13) + "-a.png", "picture", first).status, 200);

        // Published again by its owner, renamed: the same number, its assets kept.
        Deck renamed = *Deck::fromJson(body).value();
        renamed.name = name + QStringLiteral(" v2");
        QCOMPARE(published(main_, renamed.toJson(), first), original);
        QCOMPARE(get(main_, QStringLiteral("/api/decks/%1").arg(original)).body, renamed.toJson());
        QCOMPARE(assetIds(main_, original).size(), 1);

        const QJsonArray found = search(main_, name).array();
        QCOMPARE(found.size(), 2);
        // The exact name first, then the renamed one as a prefix; the old name is gone.
        QCOMPARE(member(found[0], "serverId").toInteger(), copy);
        QCOMPARE(member(found[1], "serverId").toInteger(), original);
        const QString publisher = member(found[1], "publisher").toString();
        QVERIFY(!publisher.isEmpty());
        QVERIFY(member(found[0], "publisher").toString() != publisher);
        QVERIFY(!publisher.contains(QLatin1String("first-publisher")));
        // The same for every deck of one account.
        const QString other = unique("Other");
        QCOMPARE(publish(main_, deckJson(other), first).object().value(QLatin1String("publisher")).toString(), publisher);
    }

    void deckQuota_data() { addBackends(); }

    void deckQuota()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({QStringLiteral("--quota-decks"), QStringLiteral("2")}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("collector"));
        const QByteArray first = deckJson(QStringLiteral("one"));
        const qint64 id = published(*server, first, token);
        QVERIFY(published(*server, deckJson(QStringLiteral("two")), token) > 0);
        const Reply third = publish(*server, deckJson(QStringLiteral("three")), token);
        QCOMPARE(third.status, 429);
        QVERIFY(third.body.contains("2 decks"));
        QCOMPARE(search(*server, QStringLiteral("three")).array().size(), 0);
        // Publishing one of them again is no further deck.
        QCOMPARE(published(*server, first, token), id);
        // Another account has a quota of its own.
        QVERIFY(published(*server, deckJson(QStringLiteral("three")), signIn(*server, QStringLiteral("other"))) > 0);
        QVERIFY(server->stop());
    }

    // Publications sent at once through two servers sharing a database still keep
    // the account within its quota: each is checked in its turn.
    void deckQuotaHeldAcrossServers()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        const QStringList options{QStringLiteral("--quota-decks"), QStringLiteral("3")};
        const auto one = server(options, *database);
        const auto two = server(options, *database);
        QVERIFY(one && two);
        const QByteArray token = signIn(*one, QStringLiteral("eager"));
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 30; ++i)
            replies.append(network_.post(request(i % 2 ? *one : *two, QStringLiteral("/api/decks"), token),
                                         deckJson(QStringLiteral("eager %1").arg(i))));
        int stored = 0;
        for (QNetworkReply *reply : replies) {
            const int status = wait(reply).status;
            QVERIFY(status == 200 || status == 429);
            stored += status == 200;
        }
        QCOMPARE(stored, 3);
        QCOMPARE(search(*two, QStringLiteral("eager")).array().size(), 3);
        QVERIFY(one->stop());
        QVERIFY(two->stop());
    }

    void byteQuota_data() { addBackends(); }

    void byteQuota()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({QStringLiteral("--quota-mib"), QStringLiteral("1")}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("hoarder"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("pictures")), token);
        const QByteArray picture = QByteArray(600'000, 'p');
        QCOMPARE(upload(*server, deck, assetKey(1) + "-a.png", picture, token).status, 200);
        const Reply over = upload(*server, deck, assetKey(2) + "-b.png", picture, token);
        QCOMPARE(over.status, 413);
        QVERIFY(over.body.contains("1.0 MiB"));
        QCOMPARE(assetIds(*server, deck).keys(), QStringList{QString::fromUtf8(assetKey(1) + "-a.png")});
        // Replacing a file counts only its new size.
        const QByteArray larger = QByteArray(900'000, 'q');
        QCOMPARE(upload(*server, deck, assetKey(1) + "-a.png", larger, token).status, 200);
        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(assetIds(*server, deck).first())).body,
                 larger);
        Deck big(QStringLiteral("big"));
        big.list->push_back(std::make_shared<QNCard>(QByteArray(200'000, 'x'), "back"));
        QCOMPARE(publish(*server, big.toJson(), token).status, 413);
        QCOMPARE(search(*server, QStringLiteral("big")).array().size(), 0);
        QVERIFY(server->stop());
    }

    // Counted whichever server sharing the database the requests reach.
    void requestRate_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("servers");
        QTest::newRow("sqlite") << QStringLiteral("sqlite") << 1;
        QTest::newRow("postgres, two servers") << QStringLiteral("postgres") << 2;
    }

    void requestRate()
    {
        QFETCH(QString, backend);
        QFETCH(int, servers);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        std::vector<std::unique_ptr<Server>> running;
        for (int i = 0; i < servers; ++i) {
            running.push_back(this->server({QStringLiteral("--quota-requests-per-minute"), QStringLiteral("3")}, *database));
            QVERIFY(running.back());
        }
        const auto at = [&running](int i) -> const Server & { return *running[size_t(i) % running.size()]; };
        const QByteArray token = signIn(at(0), QStringLiteral("hasty"));
        const qint64 deck = published(at(0), deckJson(QStringLiteral("hasty")), token);
        QCOMPARE(upload(at(1), deck, assetKey(1) + "-a.png", "a", token).status, 200);
        QCOMPARE(upload(at(2), deck, assetKey(2) + "-b.png", "b", token).status, 200);
        const Reply refused = upload(at(3), deck, assetKey(3) + "-c.png", "c", token);
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.retryAfter.toInt() >= 1);
        QCOMPARE(publish(at(4), deckJson(QStringLiteral("later")), token).status, 429);
        QCOMPARE(assetIds(at(5), deck).size(), 2);
        // Only publishing and uploading count, and only for that account.
        QCOMPARE(get(at(6), QStringLiteral("/api/decks/%1").arg(deck)).status, 200);
        QVERIFY(published(at(7), deckJson(QStringLiteral("calm")), signIn(at(7), QStringLiteral("calm"))) > 0);
        for (const auto &server : running)
            QVERIFY(server->stop());
    }

    void badSettingsRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("zero decks") << QStringList{QStringLiteral("--quota-decks"), QStringLiteral("0")};
        QTest::newRow("text") << QStringList{QStringLiteral("--quota-mib"), QStringLiteral("lots")};
        QTest::newRow("negative rate") << QStringList{QStringLiteral("--quota-requests-per-minute"), QStringLiteral("-5")};
        QTest::newRow("asset files beside the data folder") << QStringList{QStringLiteral("--asset-files"), QStringLiteral("/tmp")};
    }

    void badSettingsRefused()
    {
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        QProcess process;
        process.start(QStringLiteral(EXCHANGE_SERVER), QStringList{QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--dev-identity"),
                                                                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                                                           + options);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains(options.first().toUtf8()));
    }

    // Killed at any moment while assets are replaced, the server comes back serving
    // every asset whole, as one of its uploads sent it, with the size its row says,
    // and no file that no row names.
    // A download waiting its turn finds the asset as it is when its turn comes: one
    // replaced meanwhile has a new number, and the old one answers no more.
    void replacedWhileADownloadWaits_data() { addBackends(); }

    void replacedWhileADownloadWaits()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = backend == u"sqlite" ? nullptr : this->server({}, *database);
        const Server &main_ = server ? *server : this->main_;
        const QByteArray token = signIn(main_, QStringLiteral("replacer"));
        const qint64 deck = published(main_, deckJson(unique("Replaced")), token);
        const QByteArray name = assetKey(1) + "-big.bin";
        const QByteArray large(24 * 1024 * 1024, 'o');  // more than the sockets hold, and read from its file
        QCOMPARE(upload(main_, deck, name, large, token).status, 200);
        const QByteArray id = assetIds(main_, deck).value(QString::fromUtf8(name)).toLatin1();
        // Asked for twice on one connection that reads nothing yet: the second waits.
        QTcpSocket socket;
        socket.setReadBufferSize(64 * 1024);
        socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(main_.base).port()));
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray get = "GET /api/decks/" + QByteArray::number(deck) + "/assets/" + id + " HTTP/1.1\r\nHost: x\r\n\r\n";
        socket.write(get + get);
        QTest::qWait(500);
        const QByteArray replacement(5 * 1024 * 1024, 'n');
        QCOMPARE(upload(main_, deck, name, replacement, token).status, 200);
        QByteArray pending;
        const auto first = readAnswer(socket, pending, 60000);
        QVERIFY(first);
        QCOMPARE(first->status(), 200);
        QCOMPARE(first->body, large);  // already going out: its bytes stay readable
        const auto second = readAnswer(socket, pending, 60000);
        QVERIFY(second);
        QCOMPARE(second->status(), 404);
        const QByteArray newId = assetIds(main_, deck).value(QString::fromUtf8(name)).toLatin1();
        QVERIFY(newId != id);
    }

    void killedWhileReplacingAssets_data() { addBackends(); }

    void killedWhileReplacingAssets()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        Server server;
        server.database = *database;
        QVERIFY(server.start(postgres_));
        const QByteArray token = signIn(server, QStringLiteral("crashing"));
        const qint64 deck = published(server, deckJson(QStringLiteral("crashing")), token);
        const QList<QByteArray> names{assetKey(1) + "-one.bin", assetKey(2) + "-two.bin"};
        QMap<QByteArray, QByteArray> acknowledged;  // by file name
        auto *random = QRandomGenerator::global();

        for (int round = 0; round < 12; ++round) {
            // Uploads one after another; the kill lands somewhere in one of them.
            QNetworkReply *pending = nullptr;
            QByteArray pendingName, pendingBytes;
            QElapsedTimer timer;
            timer.start();
            const qint64 killAt = random->bounded(30, 300);
            for (int i = 0; timer.elapsed() < killAt; ++i) {
                if (pending && pending->isFinished()) {
                    if (pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                        acknowledged[pendingName] = pendingBytes;
                    pending->deleteLater();
                    pending = nullptr;
                }
                if (!pending) {
                    pendingName = names[i % names.size()];
                    pendingBytes = QByteArray::number(round) + ' ' + secureRandom(random->bounded(1'000, 200'000));
                    pending = network_.post(request(server, QStringLiteral("/api/decks/%1/assets").arg(deck), token,
                                                    "multipart/form-data; boundary=" + boundary),
                                            multipart(pendingName, pendingBytes));
                }
                QTest::qWait(1);
            }
            server.process->kill();
            QVERIFY(server.process->waitForFinished(10000));
            if (pending) {
                pending->abort();
                pending->deleteLater();
            }
            // Left by a crash in earlier times, or by hand: no row names it.
            if (server.database.isEmpty())
                writeFile(server.assets() + QStringLiteral("/123456789"), "stray");
            QVERIFY(server.start(postgres_));

            const QMap<QString, QString> ids = assetIds(server, deck);
            for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
                const QString id = ids.value(QString::fromUtf8(it.key()));
                QVERIFY(!id.isEmpty());
                const QByteArray served = get(server, QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(id)).body;
                // The one in flight may or may not have been kept, but whole if so.
                QVERIFY2(served == it.value() || (it.key() == pendingName && served == pendingBytes),
                         qPrintable(QStringLiteral("round %1: %2 bytes served").arg(round).arg(served.size())));
                acknowledged[it.key()] = served;
            }
            QVERIFY(server.stop());
            if (!server.database.isEmpty()) {
                // Each row's bytes are kept whole, with the row's size.
                const auto count = [&](const QString &where) {
                    return postgres_.value(server.database, QStringLiteral("SELECT COUNT(*) FROM assets a WHERE ") + where)
                        .value_or(-1)
                        .toInt();
                };
                QCOMPARE(count(QStringLiteral("a.size = (SELECT b.size FROM blobs b WHERE b.sha256 = a.sha256)"
                                              " AND a.size = (SELECT COALESCE(SUM(length(c.bytes)), 0) FROM blob_chunks c"
                                              " WHERE c.sha256 = a.sha256)")),
                         count(QStringLiteral("TRUE")));
                QVERIFY(server.start(postgres_));
                continue;
            }
            // Each row's file is there with the row's size, and nothing else is.
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
                db.setDatabaseName(server.dir.path() + QStringLiteral("/exchange.sqlite"));
                QVERIFY(db.open());
                QSqlQuery rows(QStringLiteral("SELECT file, size FROM assets"), db);
                QStringList files;
                while (rows.next()) {
                    files.append(rows.value(0).toString());
                    QCOMPARE(QFileInfo(server.assets() + QLatin1Char('/') + files.last()).size(), rows.value(1).toLongLong());
                }
                files.sort();
                QCOMPARE(QDir(server.assets()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
            }
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
            QVERIFY(server.start(postgres_));
        }
        QVERIFY(server.stop());
    }

    // A data folder made before versions were recorded is upgraded in place, once, and
    // its decks are all found; what it kept beside them stays.
    void unversionedFolderUpgraded_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("kept");
        QTest::newRow("decks only") << QStringList() << QStringLiteral("decks: 1|deck-0|Spanish verbs|owner-0|");
        // Servers of then made this table at start, outside the versions.
        QTest::newRow("used ID tokens")
            << QStringList{QStringLiteral("CREATE TABLE spent_id_tokens (fingerprint BLOB PRIMARY KEY, expires INTEGER NOT NULL)"),
                           QStringLiteral("INSERT INTO spent_id_tokens VALUES ('fingerprint', 4000000000)")}
            << QStringLiteral("spent_id_tokens: fingerprint|4000000000");
    }

    void unversionedFolderUpgraded()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, kept);
        Server server;
        QVERIFY(makeDatabase(server.dir.path(), extra));
        for (int run = 0; run < 2; ++run) {
            QVERIFY(server.start(postgres_));
            for (qsizetype i = 0; i < fixtureNames.size(); ++i) {
                const QJsonArray found = search(server, fixtureNames[i]).array();
                QVERIFY2(!found.isEmpty(), qPrintable(fixtureNames[i]));
                QVERIFY(std::any_of(found.begin(), found.end(), [&](const QJsonValue &alias) {
                    return member(alias, "id").toString() == QStringLiteral("deck-%1").arg(i);
                }));
            }
            QCOMPARE(get(server, QStringLiteral("/api/decks/1/assets/1")).body, QByteArray("bytes"));
            QVERIFY(server.stop());
            const QStringList after = contents(server.dir.path());
            QVERIFY(after.contains(QStringLiteral("schema_version: %1").arg(schemaVersion())));
            QVERIFY(std::any_of(after.begin(), after.end(), [&kept](const QString &line) { return line.startsWith(kept); }));
        }
    }

    void databaseRefusedAndLeftAsItWas_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("untouched");  // not a byte of the file written
        QTest::newRow("newer version")
            << QStringList{QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                           QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(schemaVersion() + 1)}
            << QByteArray("schema version ") + QByteArray::number(schemaVersion() + 1) << true;
        // The rows of assets from before their file names were kept, and something
        // in the database that refuses to let them change.
        QTest::newRow("step that fails")
            << QStringList{QStringLiteral("DELETE FROM assets"),
                           QStringLiteral("ALTER TABLE assets DROP COLUMN file"),
                           QStringLiteral("INSERT INTO assets (deck, filename, size) VALUES (1, 'a.png', 5)"),
                           QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, 'frozen'); END")}
            << QByteArray("cannot upgrade") << false;
        // A version 1 database that already holds a table of a later step's name.
        QTest::newRow("later step that fails")
            << QStringList{QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                           QStringLiteral("INSERT INTO schema_version VALUES (1)"),
                           QStringLiteral("CREATE TABLE deck_names (name TEXT)")}
            << QByteArray("from schema version 1 to 2") << false;
    }

    void databaseRefusedAndLeftAsItWas()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, message);
        QFETCH(bool, untouched);
        QTemporaryDir dir;
        QVERIFY(makeDatabase(dir.path(), extra));
        const QString file = dir.path() + QStringLiteral("/exchange.sqlite");
        const QByteArray bytes = readFile(file);
        const QStringList before = contents(dir.path());
        QProcess process;
        process.start(QStringLiteral(EXCHANGE_SERVER), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--dev-identity"),
                                                        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains(message), error.constData());
        QCOMPARE(contents(dir.path()), before);
        if (untouched)
            QCOMPARE(readFile(file), bytes);
    }

    // Data folders from before asset rows named their files: each file is named by its
    // row number, and stays served.
    void assetsOfEarlierDataFoldersStayServed()
    {
        Server server;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
            db.setDatabaseName(server.dir.path() + QStringLiteral("/exchange.sqlite"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE decks (server_id INTEGER PRIMARY KEY AUTOINCREMENT, deck_id TEXT NOT NULL,"
                                              " name TEXT NOT NULL, owner TEXT NOT NULL, body BLOB NOT NULL, published INTEGER NOT NULL)")));
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                              " deck INTEGER NOT NULL REFERENCES decks(server_id), filename TEXT NOT NULL,"
                                              " size INTEGER NOT NULL, UNIQUE(deck, filename))")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO decks VALUES (7, 'd', 'Earlier', 'someone', '{}', 1)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO assets VALUES (5, 7, '%1-old.png', 9)").arg(QLatin1String(assetKey(1)))));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
        writeFile(server.assets() + QStringLiteral("/5"), "old bytes");
        QVERIFY(server.start(postgres_));
        QCOMPARE(get(server, QStringLiteral("/api/decks/7/assets/5")).body, QByteArray("old bytes"));
        QCOMPARE(search(server, QStringLiteral("earlier")).array().size(), 1);
        QVERIFY(server.stop());
        QVERIFY(server.start(postgres_));
        QCOMPARE(get(server, QStringLiteral("/api/decks/7/assets/5")).body, QByteArray("old bytes"));
        QVERIFY(server.stop());
        // What the account kept then counts toward its quotas: its deck of 2 bytes and its
        // file of 9, which costs what the smallest asset does.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("upgraded"));
            db.setDatabaseName(server.dir.path() + QStringLiteral("/exchange.sqlite"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT decks, bytes FROM usage WHERE owner = 'someone'")) && query.next());
            QCOMPARE(query.value(0).toInt(), 1);
            QCOMPARE(query.value(1).toLongLong(), 2 + limits::assetLeastBytes);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("upgraded"));
    }

    // Servers sharing one database answer alike at once, whichever of them was told:
    // sessions, decks, search, assets, their replacement and a deck published again.
    void serversShareOneDatabase()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        const auto one = server({}, *database);
        const auto two = server({}, *database);
        QVERIFY(one && two);
        const QByteArray token = signIn(*one, QStringLiteral("sharer"));
        const QByteArray deck = deckJson(QStringLiteral("Shared verbs"));
        const qint64 id = published(*two, deck, token);
        QVERIFY(id > 0);
        const QJsonArray found = search(*one, QStringLiteral("shared VERBS")).array();
        QCOMPARE(found.size(), 1);
        QCOMPARE(member(found.first(), "serverId").toInteger(), id);
        QCOMPARE(get(*one, QStringLiteral("/api/decks/%1").arg(id)).body, deck);

        // One kept in memory when served, one too large for that, sent a chunk at a time.
        const QByteArray small = repeated("small ", 300'000);
        const QByteArray large = repeated("large!!", limits::cachedAssetBytes + 300'000);
        QCOMPARE(upload(*one, id, assetKey(1) + "-small.png", small, token).status, 200);
        QCOMPARE(upload(*two, id, assetKey(2) + "-large.bin", large, token).status, 200);
        const auto download = [&](const Server &server, int n) {
            const auto ids = assetIds(server, id);
            return get(server, QStringLiteral("/api/decks/%1/assets/%2").arg(id).arg(ids.values().value(n - 1))).body;
        };
        QCOMPARE(download(*two, 1), small);
        QCOMPARE(download(*one, 1), small);
        QCOMPARE(download(*one, 2), large);
        // Replaced through the other server: not the bytes the first one served before.
        const QByteArray smaller = repeated("other ", 100'000);
        QCOMPARE(upload(*two, id, assetKey(1) + "-small.png", smaller, token).status, 200);
        QCOMPARE(download(*one, 1), smaller);

        Deck renamed(QStringLiteral("Shared verbs, renamed"));
        renamed.uniqueId = Deck::fromJson(deck).value()->uniqueId;
        QCOMPARE(published(*one, renamed.toJson(), token), id);
        QCOMPARE(get(*two, QStringLiteral("/api/decks/%1").arg(id)).body, renamed.toJson());
        QCOMPARE(search(*two, QStringLiteral("renamed")).array().size(), 1);

        // Signed out through one, the session ends on both.
        QCOMPARE(wait(network_.post(request(*two, QStringLiteral("/api/auth/signout"), token), QByteArray())).status, 204);
        QCOMPARE(publish(*one, deckJson(QStringLiteral("after")), token).status, 401);
        QVERIFY(one->stop());
        QVERIFY(two->stop());
    }

    // With an asset folder, the first download of some bytes is sent by the server and
    // leaves their file; later ones are handed to nginx by the file's place. A download
    // dropped half way leaves no file, and a folder that cannot be written changes nothing
    // for the client.
    void downloadsLeaveFilesForNginx_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("writable");
        QTest::newRow("read whole") << 300'000 << true;
        QTest::newRow("read a chunk at a time") << 5 * 1024 * 1024 + 7 << true;
        QTest::newRow("folder that cannot be made") << 300'000 << false;
        QTest::newRow("read a chunk at a time, folder that cannot be made") << 5 * 1024 * 1024 + 7 << false;
    }

    void downloadsLeaveFilesForNginx()
    {
        QFETCH(int, size);
        QFETCH(bool, writable);
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("file")), "not a folder");
        const QString folder = dir.filePath(writable ? QStringLiteral("files") : QStringLiteral("file/files"));
        const auto server = this->server({QStringLiteral("--asset-files"), folder}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("filer"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("filer")), token);
        const QByteArray bytes = secureRandom(size);
        QCOMPARE(upload(*server, deck, assetKey(1) + "-kept.bin", bytes, token).status, 200);
        const QString path = QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(assetIds(*server, deck).first());
        const QByteArray hex = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        const QString kept = folder + u'/' + QLatin1String(hex.left(2)) + u'/' + QLatin1String(hex);
        const auto files = [&folder] {
            QStringList found;
            for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
                found << it.next();
            return found;
        };

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: " + QUrl(server->base).authority().toLatin1() + "\r\n\r\n");
        QByteArray part;
        QTRY_VERIFY_WITH_TIMEOUT((part += socket.readAll()).size() > 100'000, 10000);
        socket.abort();
        // Bytes read whole are kept before they are sent; others once all were sent.
        const bool keptAtOnce = writable && size <= limits::cachedAssetBytes;
        QCOMPARE(files(), keptAtOnce ? QStringList{kept} : QStringList());

        const QByteArray place = "/internal/asset-files/" + hex.left(2) + '/' + hex;
        const Reply first = get(*server, path);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.body, keptAtOnce ? QByteArray() : bytes);
        QCOMPARE(first.nginxPlace, keptAtOnce ? place : QByteArray());
        QCOMPARE(files(), writable ? QStringList{kept} : QStringList());
        QCOMPARE(readFile(kept), writable ? bytes : QByteArray());
        const Reply second = get(*server, path);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, writable ? QByteArray() : bytes);
        QCOMPARE(second.nginxPlace, writable ? place : QByteArray());
        QVERIFY(server->stop());
    }

    // The folder is kept within its budget: files downloaded longest ago go first, and
    // files left half written go after an hour. Files downloaded lately always stay;
    // while only they would be left to remove, no more are written.
    void assetFilesKeptWithinTheirBudget_data()
    {
        QTest::addColumn<bool>("crowded");
        QTest::newRow("the oldest file is enough") << false;
        QTest::newRow("crowded with files downloaded lately") << true;
    }

    void assetFilesKeptWithinTheirBudget()
    {
        QFETCH(bool, crowded);
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        QTemporaryDir folder;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        struct File {
            QString name;
            int size;
            qint64 age;  // seconds since it was downloaded
            bool stays;
        };
        const auto content = [](char c) { return QString(64, QLatin1Char(c)); };
        // A folder of 1 MiB, brought back within 0.9 MiB.
        QList<File> files{
            {content('a'), 600'000, 2 * 86400, false},
            {content('b'), 600'000, 86400, !crowded},
            {content('c'), 300'000, 0, true},
            {content('d') + QStringLiteral(".Ab12Cd"), 10, 7200, false},
            {content('e') + QStringLiteral(".Ef34Gh"), 10, 60, true},
        };
        if (crowded)
            files.append({content('f'), 900'000, 120, true});
        const auto path = [&folder](const File &file) { return folder.filePath(file.name.left(2) + u'/' + file.name); };
        for (const File &file : std::as_const(files)) {
            writeFile(path(file), QByteArray(file.size, 'x'));
            QFile opened(path(file));
            QVERIFY(opened.open(QIODevice::ReadWrite));
            QVERIFY(opened.setFileTime(QDateTime::fromSecsSinceEpoch(now - file.age), QFileDevice::FileModificationTime));
        }
        const auto server = this->server({QStringLiteral("--asset-files"), folder.path(), QStringLiteral("--asset-files-mib"),
                                          QStringLiteral("1")},
                                         *database);
        QVERIFY(server);
        for (const File &file : std::as_const(files)) {
            if (!file.stays)
                QTRY_VERIFY2(!QFile::exists(path(file)), qPrintable(file.name));
        }
        for (const File &file : std::as_const(files)) {
            if (file.stays)
                QVERIFY2(QFile::exists(path(file)), qPrintable(file.name));
        }

        const QByteArray token = signIn(*server, QStringLiteral("crowded"));
        const qint64 deck = published(*server, deckJson(QStringLiteral("crowded")), token);
        const QByteArray bytes = secureRandom(10'000);
        QCOMPARE(upload(*server, deck, assetKey(1) + "-new.bin", bytes, token).status, 200);
        const QString asset = QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(assetIds(*server, deck).first());
        QCOMPARE(get(*server, asset).body, bytes);
        QCOMPARE(get(*server, asset).nginxPlace.isEmpty(), crowded);
        QVERIFY(server->stop());
    }

    // Decks carrying the same bytes share one copy of them, kept until no asset names them.
    void sameBytesKeptOnce()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("twins"));
        const QByteArray bytes = repeated("twin", 600'000);  // three chunks
        for (const char *name : {"first", "second"}) {
            const qint64 deck = published(*server, deckJson(QLatin1String(name)), token);
            QCOMPARE(upload(*server, deck, assetKey(1) + "-same.bin", bytes, token).status, 200);
            QCOMPARE(get(*server, QStringLiteral("/api/decks/%1/assets/%2").arg(deck).arg(assetIds(*server, deck).first())).body,
                     bytes);
        }
        const auto count = [&](const char *table) {
            return postgres_.value(*database, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
                .value_or(-1)
                .toInt();
        };
        QCOMPARE(count("assets"), 2);
        QCOMPARE(count("blobs"), 1);
        QCOMPARE(count("blob_chunks"), 3);
        QVERIFY(server->stop());
    }

    // A fresh database is made at this version by servers starting together; one of a
    // newer version is refused and left as it was.
    void postgresSchemaVersions()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        Server probe;
        probe.database = *database;
        const QStringList arguments = probe.storage(postgres_)
            + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--dev-identity")};
        QProcess processes[2];
        for (QProcess &process : processes)
            process.start(QStringLiteral(EXCHANGE_SERVER), arguments);
        for (QProcess &process : processes) {
            QVERIFY(process.waitForStarted());
            QDeadlineTimer deadline(20000);
            while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
                process.waitForReadyRead(100);
            const QByteArray line = process.readLine();
            QVERIFY2(line.contains("listening on"), (line + process.readAllStandardError()).constData());
            process.terminate();
            QVERIFY(process.waitForFinished(10000));
        }
        const auto version = [&] {
            return postgres_.value(*database, QStringLiteral("SELECT string_agg(version::text, ',') FROM schema_version"))
                .value_or(QVariant())
                .toString();
        };
        QCOMPARE(version(), QString::number(schemaVersion()));

        QVERIFY(postgres_.exec(*database, {QStringLiteral("UPDATE schema_version SET version = %1").arg(schemaVersion() + 1)}));
        QProcess newer;
        newer.start(QStringLiteral(EXCHANGE_SERVER), arguments);
        QVERIFY(newer.waitForFinished(10000));
        QCOMPARE(newer.exitCode(), 1);
        QVERIFY(newer.readAllStandardError().contains("schema version " + QByteArray::number(schemaVersion() + 1)));
        QCOMPARE(version(), QString::number(schemaVersion() + 1));
    }

    // A server whose database goes away answers nothing from memory and stops, with a
    // failing status, for its supervisor to start it afresh once the database is back.
    void serverStopsWithoutItsDatabase()
    {
        const auto database = postgres_.createDatabase();
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("stranded"));
        const qint64 id = published(*server, deckJson(QStringLiteral("stranded")), token);
        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1").arg(id)).status, 200);
        QVERIFY2(postgres_.stop(), qPrintable(postgres_.error()));
        const Reply reply = get(*server, QStringLiteral("/api/decks/%1").arg(id));
        // Waiting for the reply runs the event loop, which may already have seen the exit.
        const bool stopped = server->process->state() == QProcess::NotRunning || server->process->waitForFinished(10000);
        QVERIFY2(postgres_.start(), qPrintable(postgres_.error()));
        QVERIFY(reply.status != 200);
        QVERIFY(stopped);
        QCOMPARE(server->process->exitCode(), 1);
        QVERIFY(server->start(postgres_));
        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1").arg(id)).status, 200);
        QVERIFY(server->stop());
    }

    // A database that fails under a request is answered 503, never as a deck or asset
    // not found or a search without results: nginx then asks another instance, and the
    // client does not take the deck for gone. What is truly not there stays 404.
    void failingDatabaseAnswersUnavailable_data() { addBackends(); }

    void failingDatabaseAnswersUnavailable()
    {
        QFETCH(QString, backend);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("unlucky"));
        const QString name = unique("Unlucky");
        const qint64 deck = published(*server, deckJson(name), token);
        QVERIFY(deck > 0);
        const QByteArray file = assetKey(1) + "-a.png";
        QCOMPARE(upload(*server, deck, file, "bytes", token).status, 200);
        const QString asset = assetIds(*server, deck).value(QString::fromLatin1(file));
        QVERIFY(!asset.isEmpty());
        const QString deckPath = QStringLiteral("/api/decks/%1").arg(deck);
        const QStringList paths{deckPath, deckPath + QStringLiteral("/assets"), deckPath + QStringLiteral("/assets/") + asset};

        const QStringList missing{QStringLiteral("/api/decks/%1").arg(deck + 1000),
                                  QStringLiteral("/api/decks/%1/assets").arg(deck + 1000),
                                  deckPath + QStringLiteral("/assets/%1").arg(asset.toLongLong() + 1000)};
        for (const QString &path : missing)
            QCOMPARE(get(*server, path).status, 404);
        const Reply nothing = search(*server, QStringLiteral("nothing like it"));
        QCOMPARE(nothing.status, 200);
        QCOMPARE(nothing.body, QByteArray("[]"));

        // Another connection takes the tables away from under the server, then gives them back.
        const auto alter = [&](const char *from, const char *to) {
            return renameTables(*server, {"deck_names", "assets"}, from, to);
        };
        QVERIFY2(alter("", "_away"), qPrintable(postgres_.error()));
        for (const QString &path : paths) {
            const Reply reply = get(*server, path);
            QVERIFY2(reply.status == 503, qPrintable(path + QStringLiteral(": %1").arg(reply.status)));
            QVERIFY(!reply.body.isEmpty());
        }
        QCOMPARE(search(*server, name).status, 503);
        QCOMPARE(search(*server, QStringLiteral("nothing like it")).status, 503);

        QVERIFY2(alter("_away", ""), qPrintable(postgres_.error()));
        for (const QString &path : paths)
            QCOMPARE(get(*server, path).status, 200);
        QCOMPARE(search(*server, name).array().size(), 1);
        QVERIFY(server->stop());
    }


    // A database failing under a request, stopped or missing tables, answers 503 to
    // whatever needed it, sign-in and the session's lookup included; what was stored stays.
    void databaseFailingUnderARequest_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("route");
        for (const char *route : {"search", "publish", "upload", "sign-in"}) {
            QTest::addRow("sqlite, tables away, %s", route) << "sqlite" << "tables away" << route;
            QTest::addRow("postgres, stopped, %s", route) << "postgres" << "stopped" << route;
        }
        QTest::newRow("postgres, request rate away, publish") << "postgres" << "request rate away" << "publish";
    }

    void databaseFailingUnderARequest()
    {
        QFETCH(QString, backend);
        QFETCH(QString, failure);
        QFETCH(QString, route);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({}, *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("failing"));
        const QString name = unique("Failing");
        const QByteArray deckBody = deckJson(name);
        const qint64 deck = published(*server, deckBody, token);
        QVERIFY(deck > 0);
        QCOMPARE(upload(*server, deck, assetKey(1) + "-a.bin", "kept", token).status, 200);
        const QByteArray newcomer = idToken(*server, QStringLiteral("newcomer"));

        if (failure == u"stopped")
            QVERIFY2(postgres_.stop(), qPrintable(postgres_.error()));
        else if (failure == u"tables away")
            QVERIFY(renameTables(*server, {"sessions", "deck_names", "spent_id_tokens"}, "", "_away"));
        else
            QVERIFY2(renameTables(*server, {"request_rate"}, "", "_away"), qPrintable(postgres_.error()));
        Reply reply;
        if (route == u"search")
            reply = search(*server, name);
        else if (route == u"publish")
            reply = publish(*server, deckJson(name + QStringLiteral(" again")), token);
        else if (route == u"upload")
            reply = upload(*server, deck, assetKey(2) + "-b.bin", "new", token);
        else
            reply = signInReply(*server, newcomer);
        if (failure == u"stopped") {
            QVERIFY2(postgres_.start(), qPrintable(postgres_.error()));
            // It may have stopped on finding the connection gone, for its supervisor to start it afresh.
            server->process->kill();
            server->process->waitForFinished(10000);
            QVERIFY(server->start(postgres_));
        } else if (failure == u"tables away") {
            QVERIFY(renameTables(*server, {"sessions", "deck_names", "spent_id_tokens"}, "_away", ""));
        } else {
            QVERIFY2(renameTables(*server, {"request_rate"}, "_away", ""), qPrintable(postgres_.error()));
        }
        QCOMPARE(reply.status, 503);

        QCOMPARE(get(*server, QStringLiteral("/api/decks/%1").arg(deck)).body, deckBody);
        QCOMPARE(assetIds(*server, deck).keys(), QStringList{QString::fromUtf8(assetKey(1) + "-a.bin")});
        QCOMPARE(search(*server, name).array().size(), 1);
        QVERIFY(server->stop());
    }

    // A quota the database fails to read admits nothing and refuses nothing: it is
    // answered 503, never as a deck or asset the account does not have. At the quotas,
    // a deck published again and an asset replaced fit only in place of what they replace.
    void unreadableQuotaAnswersUnavailable_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("route");
        for (const char *backend : {"sqlite", "postgres"}) {
            // An upload is checked by its head, then again once its body is in.
            for (const char *route : {"publish", "upload head", "upload"})
                QTest::addRow("%s, %s", backend, route) << QString::fromLatin1(backend) << QString::fromLatin1(route);
        }
    }

    void unreadableQuotaAnswersUnavailable()
    {
        QFETCH(QString, backend);
        QFETCH(QString, route);
        const auto database = databaseFor(backend);
        QVERIFY(database);
        const auto server = this->server({QStringLiteral("--quota-decks"), QStringLiteral("1"), QStringLiteral("--quota-mib"),
                                          QStringLiteral("1")},
                                         *database);
        QVERIFY(server);
        const QByteArray token = signIn(*server, QStringLiteral("unread"));
        const QByteArray deckBody = deckJson(unique("Unread"));
        const qint64 deck = published(*server, deckBody, token);
        QVERIFY(deck > 0);
        const QByteArray file = assetKey(1) + "-a.bin";
        QCOMPARE(upload(*server, deck, file, QByteArray(600'000, 'a'), token).status, 200);
        const QByteArray replacement(900'000, 'b');
        // What the check reads of the request's own deck or asset.
        const char *table = route == u"publish" ? "decks" : "assets";

        int status = -1;
        if (route == u"publish") {
            QVERIFY2(renameTables(*server, {table}, "", "_away"), qPrintable(postgres_.error()));
            status = publish(*server, deckBody, token).status;
        } else {
            const bool ahead = route == u"upload head";
            if (ahead)
                QVERIFY2(renameTables(*server, {table}, "", "_away"), qPrintable(postgres_.error()));
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, QUrl(server->base).port());
            QVERIFY(socket.waitForConnected(5000));
            const QByteArray body = multipart(file, replacement);
            socket.write(uploadHead(*server, deck, token, body.size(), true));
            QByteArray pending;
            if (!ahead) {
                // Taken by its head while the table is there.
                QTRY_VERIFY_WITH_TIMEOUT((pending += socket.readAll()).contains("\r\n\r\n"), 10000);
                QVERIFY2(pending.startsWith("HTTP/1.1 100 "), pending.constData());
                pending.remove(0, pending.indexOf("\r\n\r\n") + 4);
                QVERIFY2(renameTables(*server, {table}, "", "_away"), qPrintable(postgres_.error()));
                socket.write(body);
            }
            const auto answer = readAnswer(socket, pending);
            QVERIFY(answer);
            status = answer->status();
        }
        QCOMPARE(status, 503);

        // Readable again, the same request fits.
        QVERIFY2(renameTables(*server, {table}, "_away", ""), qPrintable(postgres_.error()));
        if (route == u"publish")
            QCOMPARE(published(*server, deckBody, token), deck);
        else
            QCOMPARE(upload(*server, deck, file, replacement, token).status, 200);
        QVERIFY(server->stop());
    }

    // Refused with a reason, the password never shown.
    void badDatabaseRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("message");
        const QString port = QString::number(postgres_.port());
        QTest::newRow("no such database") << QStringLiteral("postgresql://quennel:secret-word@127.0.0.1:%1/missing").arg(port)
                                          << QByteArray("missing");
        QTest::newRow("wrong password") << QStringLiteral("postgresql://quennel:secret-word@127.0.0.1:%1/postgres").arg(port)
                                        << QByteArray("cannot connect");
        QTest::newRow("not postgresql") << QStringLiteral("mysql://quennel:secret-word@127.0.0.1/x") << QByteArray("--database");
        QTest::newRow("option adding another") << QStringLiteral("postgresql://quennel@127.0.0.1:%1/postgres?sslmode=disable%20host%3Dx").arg(port)
                                               << QByteArray("sslmode");
    }

    void badDatabaseRefused()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, message);
        QProcess process;
        process.start(QStringLiteral(EXCHANGE_SERVER), {QStringLiteral("--database"), url, QStringLiteral("--dev-identity"),
                                                        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains(message), error.constData());
        QVERIFY2(!error.contains("secret-word"), error.constData());
    }
};

QUENNEL_TEST_MAIN(TestExchangeStore)
#include "test_exchange_store.moc"
