// quennel-exchange: the deck exchange server. Wiring only.

#include "core/system/memory_policy.h"
#include "exchange/crypto/base64url.h"
#include "exchange/crypto/secure_random.h"
#include "exchange/exchange_server.h"
#include "exchange/http/http_server.h"
#include "exchange/identity/dev_identity.h"
#include "exchange/identity/google_keys.h"
#include "exchange/identity/sessions.h"
#include "exchange/identity/spent_id_tokens.h"
#include "exchange/store/asset_files.h"
#include "exchange/store/database.h"
#include "exchange/store/deck_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal into the event loop: onSignal() writes to the second end, and a notifier in
// main() watches the first. Both stay -1 until main() makes the pair.
int signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the signal interrupted, where Qt calls and most library calls are
// not allowed. write() is, so one byte is sent and the quitting is left to the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// std::exit() does not unwind main(), so its local objects are not destroyed. Being noreturn also
// lets sharedSecret() end in a call to it without a return value.
[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "quennel-exchange: %s\n", qPrintable(message));
    std::exit(1);
}

// A secret file in the data folder, made at first start, readable by its owner only.
QByteArray keptSecret(const QString &path, const std::function<QByteArray()> &make)
{
    // A file that opens is returned as it stands, even if empty or damaged; it is for the caller
    // to check what it gets.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        return existing.readAll();
    const QByteArray secret = make();
    // QSaveFile writes to a temporary file that takes the real name at commit(), so a start cut
    // short leaves no half-written secret. The permissions are narrowed before the first byte goes
    // in, so others cannot read it in between.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(secret) != secret.size() || !file.commit())
        die(QStringLiteral("cannot write %1").arg(path));
    return secret;
}

// The same, kept in the database that servers share; the first server to start makes it.
QByteArray sharedSecret(const QSqlDatabase &db, const QString &name, const std::function<QByteArray()> &make)
{
    // Ends the program when the query fails, so that an empty result means a missing row and not a
    // database in trouble; otherwise a failure would lead to making a second secret.
    const auto read = [&]() -> std::optional<QByteArray> {
        QSqlQuery query = prepare(db, QStringLiteral("SELECT value FROM kept_secrets WHERE name = ?"));
        query.addBindValue(name);
        if (!run(query))
            die(QStringLiteral("cannot read %1 from the database").arg(name));
        return query.next() ? std::optional(query.value(0).toByteArray()) : std::nullopt;
    };
    if (auto kept = read())
        return *kept;
    // Two servers starting together may both have found no row. The insert of the later one then
    // does nothing and still succeeds, so success does not mean that its own value was kept, and
    // the value has to be read again.
    QSqlQuery insert = prepare(db, QStringLiteral("INSERT INTO kept_secrets (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING"));
    insert.addBindValue(name);
    insert.addBindValue(make());
    if (!run(insert))
        die(QStringLiteral("cannot keep %1 in the database").arg(name));
    // Another server may have kept its own first: every server uses that one.
    if (auto kept = read())
        return *kept;
    die(QStringLiteral("cannot keep %1 in the database").arg(name));
}

}  // namespace

int main(int argc, char *argv[])
{
    // Request bodies of up to 32 MiB are held while they arrive; reusing the memory
    // of the last one spares each upload from touching fresh pages.
    keepFreedMemoryForReuse(128 << 20);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quennel-exchange"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Quennel deck exchange server.\n\n"
        "With --dev-identity it also plays the identity provider on this machine:\n"
        "  authorization endpoint  <public-url>/dev/oauth/authorize\n"
        "  token endpoint          <public-url>/dev/oauth/token\n"
        "  keys (JWKS)             <public-url>/dev/oauth/certs\n"
        "Its signing key is kept in DIR/dev-identity-key.pem. The client secret its token\n"
        "endpoint expects is $QUENNEL_DEV_CLIENT_SECRET, or else the one kept in\n"
        "DIR/dev-client-secret (made at first start). With --database both are kept in\n"
        "the database instead, for every server that shares it.\n\n"
        "With --database, servers on other machines can share all that is kept: decks,\n"
        "assets, sessions, sign-in codes and quotas. The password is taken from the\n"
        "address, or from $PGPASSWORD or ~/.pgpass."));
    parser.addHelpOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the database and asset files."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Keep everything in this PostgreSQL database rather than in the "
                                                     "data folder: postgresql://user@host:port/dbname."),
                                      QStringLiteral("URL"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port (0: any free port)."),
                                    QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:8765"));
    const QCommandLineOption devIdentity(QStringLiteral("dev-identity"),
                                         QStringLiteral("Serve the development identity provider and trust only it."));
    const QCommandLineOption devIdentityOnNetwork(
        QStringLiteral("dev-identity-on-network"),
        QStringLiteral("Allow --dev-identity on an address other machines reach; anyone there can then sign in "
                       "as any account."));
    // Read only with --dev-identity, where it replaces the listening address as issuer. It is
    // needed when clients reach the server by another address, such as through a proxy.
    const QCommandLineOption publicUrl(QStringLiteral("public-url"),
                                       QStringLiteral("Address clients reach this server at; the development issuer."),
                                       QStringLiteral("URL"));
    const QCommandLineOption clientId(QStringLiteral("google-client-id"),
                                      QStringLiteral("OAuth client identifier that ID tokens must be issued for "
                                                     "(with --dev-identity: default quennel-desktop)."),
                                      QStringLiteral("ID"));
    const QCommandLineOption jwksUrl(QStringLiteral("google-jwks-url"),
                                     QStringLiteral("Address of the identity provider's signing keys."),
                                     QStringLiteral("URL"), QStringLiteral("https://www.googleapis.com/oauth2/v3/certs"));
    // The help texts and the option defaults are both taken from this one object, so they cannot
    // drift apart. Defaults pass through the same checks as typed values: a window below 1000 ms
    // would turn into "0" here and be refused by milliseconds().
    const TransportLimits transportDefaults;
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections held at once; past it new ones are turned away (default %1, "
                       "less if the descriptor limit is lower).").arg(transportDefaults.connections),
        QStringLiteral("N"), QString::number(transportDefaults.connections));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Connections held at once from one client address (default %1).").arg(transportDefaults.connectionsPerAddress),
        QStringLiteral("N"), QString::number(transportDefaults.connectionsPerAddress));
    const QCommandLineOption rateWindow(
        QStringLiteral("rate-window"),
        QStringLiteral("Seconds over which a request's head or body must arrive, and an answer be read, at the "
                       "least rate; slower connections are closed (default %1).")
            .arg(transportDefaults.rateWindowMs / 1000),
        QStringLiteral("SECONDS"), QString::number(transportDefaults.rateWindowMs / 1000));
    const QCommandLineOption minRate(
        QStringLiteral("min-rate"),
        QStringLiteral("The least rate, in bytes a second (default %1).").arg(transportDefaults.minBytesPerSecond),
        QStringLiteral("BYTES"), QString::number(transportDefaults.minBytesPerSecond));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may wait for its next request (default %1).")
            .arg(transportDefaults.idleTimeoutMs / 1000),
        QStringLiteral("SECONDS"), QString::number(transportDefaults.idleTimeoutMs / 1000));
    const Quotas quotaDefaults;
    const QCommandLineOption quotaDecks(QStringLiteral("quota-decks"),
                                        QStringLiteral("Decks one account may have published (default %1).").arg(quotaDefaults.decks),
                                        QStringLiteral("N"), QString::number(quotaDefaults.decks));
    // Shown and read in whole mebibytes: a default of 268435456 bytes appears as 256, and the
    // shift by 20 further down turns it back into bytes.
    const QCommandLineOption quotaMib(
        QStringLiteral("quota-mib"),
        QStringLiteral("Mebibytes of decks and assets one account may keep (default %1).").arg(quotaDefaults.bytes >> 20),
        QStringLiteral("N"), QString::number(quotaDefaults.bytes >> 20));
    const QCommandLineOption quotaRequests(
        QStringLiteral("quota-requests-per-minute"),
        QStringLiteral("Publications and asset uploads one account may send a minute (default %1).")
            .arg(quotaDefaults.requestsPerMinute),
        QStringLiteral("N"), QString::number(quotaDefaults.requestsPerMinute));
    const QCommandLineOption assetFiles(
        QStringLiteral("asset-files"),
        QStringLiteral("With --database, behind nginx on this machine: keep downloaded assets as files in DIR, "
                       "which nginx serves at %1, and let nginx send them.").arg(QLatin1String(AssetFiles::nginxLocation)),
        QStringLiteral("DIR"));
    const QCommandLineOption assetFilesMib(QStringLiteral("asset-files-mib"),
                                           QStringLiteral("Mebibytes the --asset-files folder may hold (default 8192)."),
                                           QStringLiteral("N"), QStringLiteral("8192"));
    // An option left out of this list is unknown to the parser and refused when given.
    parser.addOptions({dataDir, database, listen, devIdentity, devIdentityOnNetwork, publicUrl, clientId, jwksUrl, maxConnections,
                       maxPerAddress, rateWindow, minRate, idleTimeout, quotaDecks, quotaMib, quotaRequests, assetFiles,
                       assetFilesMib});
    // Ends the program itself for --help or an unknown option, so what follows runs only for a
    // command line that could be parsed.
    parser.process(app);

    // A positive whole number no larger than `most`, or the end of the start.
    const auto count = [&parser](const QCommandLineOption &option, qint64 most) {
        bool ok = false;
        // An option that was not given yields its default text here, so the numbers below need no
        // separate case for that.
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < 1 || value > most)
            die(QStringLiteral("--%1 wants a whole number from 1 to %2, not %3")
                    .arg(option.names().constFirst()).arg(most).arg(parser.value(option)));
        return value;
    };
    Quotas quotas;
    quotas.decks = count(quotaDecks, std::numeric_limits<int>::max());
    // The limit is 2^40 MiB because the shift then gives at most 2^60 bytes, which still fits in a
    // qint64. Raising it to 2^43 would overflow.
    quotas.bytes = count(quotaMib, qint64(1) << 40) << 20;
    quotas.requestsPerMinute = int(count(quotaRequests, 1'000'000));

    const auto milliseconds = [&](const QCommandLineOption &option) {
        bool ok = false;
        // Fractions are allowed: 1.5 gives 1500 ms. The bounds give 1 ms at the least and
        // 86,400,000 ms at the most, which an int holds.
        const double seconds = parser.value(option).toDouble(&ok);
        if (!ok || seconds < 0.001 || seconds > 86400)
            die(QStringLiteral("--%1 wants seconds between 0.001 and 86400, not %2").arg(option.names().first(), parser.value(option)));
        return int(seconds * 1000);
    };
    TransportLimits transport;
    transport.connectionsPerAddress = int(count(maxPerAddress, 1'000'000));
    transport.rateWindowMs = milliseconds(rateWindow);
    transport.minBytesPerSecond = count(minRate, qint64(1) << 30);
    transport.idleTimeoutMs = milliseconds(idleTimeout);
    // Descriptors beyond the connections: the database, asset files being sent, key fetches.
    constexpr qint64 reservedDescriptors = 128;
    const qint64 descriptors = raiseDescriptorLimit();
    // The descriptor limit wins over the option: with 1024 descriptors and 5000 connections asked
    // for, 1024 - 128 = 896 are allowed. Without the reserve, a full house of clients could leave
    // the database or a key fetch with no descriptor.
    transport.connections = int(qBound<qint64>(1, count(maxConnections, 1'000'000), descriptors - reservedDescriptors));

    // Decides where everything is kept: in the PostgreSQL database, or in the data folder. The
    // three checks below make sure that exactly one of the two is named and that --asset-files
    // goes with the first.
    const bool shared = parser.isSet(database);
    if (shared && parser.isSet(dataDir))
        die(QStringLiteral("--database keeps everything in the database: leave out --data-dir"));
    if (!shared && !parser.isSet(dataDir))
        die(QStringLiteral("--data-dir is required"));
    if (!shared && parser.isSet(assetFiles))
        die(QStringLiteral("--asset-files is for --database: with --data-dir the assets are files already"));
    // Made absolute so that later paths do not depend on the working directory. It stays empty
    // when shared, and must not be used to build paths then.
    const QString dir = shared ? QString() : QDir(parser.value(dataDir)).absolutePath();
    if (!shared) {
        if (!QDir().mkpath(dir))
            die(QStringLiteral("cannot create %1").arg(dir));
        // Done at each start, also for a folder that was already there. It holds the database and,
        // with --dev-identity, possibly a signing key and a client secret, so group and others are
        // shut out.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QString listenText = parser.value(listen);
    // The last colon is the one before the port, as an IPv6 address has its own: "[::1]:8765"
    // splits into "[::1]" and "8765". Without a colon portOk stays false and the text is refused
    // below.
    const qsizetype colon = listenText.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon < 0 ? 0 : listenText.mid(colon + 1).toUInt(&portOk);
    QString host = listenText.left(qMax<qsizetype>(colon, 0));
    // QHostAddress does not take the brackets, so they come off here and are put back when the
    // base address is built.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Only numeric addresses are understood; a name such as "localhost" gives a null address and
    // is refused. Port 0 passes and leaves the choice to the system.
    const QHostAddress address(host);
    if (!portOk || port > 65535 || address.isNull())
        die(QStringLiteral("--listen wants ADDRESS:PORT, not %1").arg(listenText));
    const bool dev = parser.isSet(devIdentity);
    // The development provider signs in whoever asks, as whatever account they name.
    if (dev && !address.isLoopback() && !parser.isSet(devIdentityOnNetwork))
        die(QStringLiteral("--dev-identity lets anyone who reaches the server sign in as any account, so it listens "
                           "only on a loopback address, not on %1; add --dev-identity-on-network if that is meant")
                .arg(listenText));
    if (!dev && !parser.isSet(clientId))
        die(QStringLiteral("--google-client-id is required without --dev-identity"));
    // The same value goes to the server as the audience to demand and to DevIdentity as its client
    // identifier, so the two sides agree. The default can be reached only with --dev-identity,
    // given the check above.
    const QString audience = parser.isSet(clientId) ? parser.value(clientId) : QStringLiteral("quennel-desktop");

    auto db = shared ? openPostgres(QUrl(parser.value(database), QUrl::StrictMode)) : openDatabase(dir);
    if (!db.ok())
        die(QStringLiteral("cannot open the database: %1").arg(db.error()));
    // Declared before the deck store, which gets a bare pointer to it, so that it is destroyed
    // after the store. It stays empty without --asset-files, and --asset-files-mib is then not
    // even checked.
    std::optional<AssetFiles> files;
    if (parser.isSet(assetFiles))
        files.emplace(QDir(parser.value(assetFiles)).absolutePath(), count(assetFilesMib, qint64(1) << 30) << 20);
    const auto decks = makeDeckStore(db.value(), shared ? QString() : dir + QStringLiteral("/assets"), files ? &*files : nullptr);
    // Loaded before the server listens, so a store that cannot be read ends the start before a
    // client could connect.
    if (const auto loaded = decks->load(); !loaded.ok())
        die(loaded.error());
    Sessions sessions(db.value());
    SpentIdTokens spentIdTokens(db.value());
    // Other servers on the database go on answering; this one is started afresh, once
    // the 503 answers already given have had a moment to go out.
    setConnectionLostHandler([] { QTimer::singleShot(500, QCoreApplication::instance(), [] { QCoreApplication::exit(1); }); });

    // Only a shared start hands over the database; otherwise the handle is a default one with no
    // connection behind it.
    RequestRate requestRate(quotas.requestsPerMinute, shared ? db.value() : QSqlDatabase());
    // Not complete yet: keys, devIdentity and issuers are set further down, since the issuer may
    // depend on the port that listening gives. The config holds bare pointers to objects owned by
    // main(), which must live until app.exec() returns.
    ExchangeServer::Config config{decks.get(), &sessions, nullptr, nullptr, {}, audience, quotas, &requestRate};
    config.spentIdTokens = &spentIdTokens;
    ExchangeServer server(config);
    HttpServer http(server, transport);
    QString listenError;
    // Has to come before the address is put together, because with port 0 only http.port() knows
    // which port was given.
    if (!http.listen(address, quint16(port), &listenError))
        die(QStringLiteral("cannot listen on %1: %2").arg(listenText, listenError));
    const QString base = QStringLiteral("http://%1:%2")
                             .arg(address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host + u']' : host)
                             .arg(http.port());

    std::unique_ptr<DevIdentity> identity;
    std::unique_ptr<KeySource> keys;
    if (dev) {
        // The provider and config.issuers below get this same text. verifyIdToken() compares whole
        // strings, so even a trailing slash on one side alone would make it refuse every token.
        const QString issuer = parser.isSet(publicUrl) ? parser.value(publicUrl) : base;
        // Hides from the calls below where a secret is kept. The maker is passed as a function so
        // that it runs only when nothing is kept yet.
        const auto kept = [&](const QString &name, const std::function<QByteArray()> &make) {
            return shared ? sharedSecret(db.value(), name, make) : keptSecret(dir + u'/' + name, make);
        };
        const RsaKey key = RsaKey::fromPrivatePem(kept(QStringLiteral("dev-identity-key.pem"),
                                                       [] { return RsaKey::generate().privatePem(); }));
        // Catches a kept key that is damaged or empty. It is not replaced by a new one; the start
        // ends instead.
        if (key.isNull())
            die(shared ? QStringLiteral("unreadable dev-identity-key.pem in the database")
                       : QStringLiteral("unreadable key in %1/dev-identity-key.pem").arg(dir));
        // An unset variable and an empty one count the same. A value from the environment is used
        // as it is and not kept, so a later start without it goes back to the kept secret.
        QByteArray secret = qgetenv("QUENNEL_DEV_CLIENT_SECRET");
        if (secret.isEmpty())
            secret = kept(QStringLiteral("dev-client-secret"), [] { return base64url(secureRandom(24)); });
        identity = std::make_unique<DevIdentity>(db.value(), key, issuer, audience, secret);
        // The provider's own public keys are handed over directly, so its tokens can be checked
        // without the server fetching keys from itself.
        keys = std::make_unique<FixedKeys>(identity->keys());
        config.issuers = {issuer};
    } else {
        // Starts its first download when constructed, but the reply is handled only once
        // app.exec() runs. Sign-ins that come before it wait inside withKeys().
        keys = std::make_unique<GoogleKeys>(QUrl(parser.value(jwksUrl)));
        // Google names itself in either form, with or without the scheme, and verifyIdToken()
        // accepts a token whose issuer equals one of the listed strings.
        config.issuers = {QStringLiteral("https://accounts.google.com"), QStringLiteral("accounts.google.com")};
    }
    config.keys = keys.get();
    config.devIdentity = identity.get();
    // The server was built from the unfinished config, so the finished one has to be passed in
    // again; changing config alone is not relied on to reach it.
    server.setConfig(config);

    // Must come before the sigaction() calls: a signal handled earlier would write to descriptor
    // -1 and be lost. Until those calls, SIGTERM and SIGINT keep the action they had at the start.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        die(QStringLiteral("cannot make the signal pipe"));
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    // Runs in the event loop and not in the signal handler, so calling into Qt is allowed here.
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::printf("quennel-exchange listening on %s\n", qPrintable(base));
    // Output to a pipe or file is buffered in blocks, so without the flush a program waiting for
    // this line, perhaps to learn the port chosen for port 0, might not see it.
    std::fflush(stdout);
    // The status is 0 after a signal, through quit(), and 1 after a lost database connection, so
    // whatever started the server can tell a wanted stop from one that calls for a restart.
    const int status = app.exec();
    std::printf("quennel-exchange stopped\n");
    return status;
}
