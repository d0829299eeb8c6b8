// Fills an exchange server's data folder, or with --database URL its PostgreSQL
// database, for the benchmark: many published decks, a few 1 MB asset files that are
// also copied to a folder for nginx to serve, and one deck of 24 MiB. Prints
// "asset <serverId> <assetId>" for each asset, then "bigdeck <serverId>".

#include "core/records/deck.h"
#include "exchange/store/database.h"
#include "exchange/store/deck_store.h"
#include "exchange/store/name_index.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An element of a PostgreSQL array literal.
void appendElement(QString &array, const QString &value)
{
    // The array starts as "{", so a longer one already holds an element and needs a comma.
    if (array.size() > 1)
        array += u',';
    QString escaped = value;
    // Backslashes go first; otherwise those added before the quotes would be doubled as well. The
    // value a"b becomes "a\"b". Quoting every element also keeps commas, braces, empty strings and
    // the word NULL from being read as syntax.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    array += u'"' + escaped + u'"';
}

// The values one deck is published with, so that both ways of storing a deck start from the same
// data.
struct Seeded {
    QString name;
    QByteArray deckId;
    QByteArray body;
    qint64 published;
};

// Publishing a million decks one transaction at a time takes most of an hour on
// PostgreSQL, so they go in by the thousand: the rows publish() would write, decks
// and their names with the same aliases, each batch in one transaction.
bool insertBatch(QSqlDatabase &db, const std::vector<Seeded> &batch, const QString &owner)
{
    if (!db.transaction())
        return false;
    // Parallel arrays: the element at one position in each belongs to the same deck.
    QString ids = QStringLiteral("{"), names = ids, bodies = ids, times = ids;
    // From a deck's id to its place in the batch, to match the returned rows by id and not by the
    // order they come in.
    QHash<QByteArray, qsizetype> byId;
    for (qsizetype i = 0; i < qsizetype(batch.size()); ++i) {
        appendElement(ids, QString::fromUtf8(batch[i].deckId));
        appendElement(names, batch[i].name);
        appendElement(bodies, QString::fromUtf8(batch[i].body));
        appendElement(times, QString::number(batch[i].published));
        byId.insert(batch[i].deckId, i);
    }
    for (QString *array : {&ids, &names, &bodies, &times})
        *array += u'}';
    // unnest() zips the arrays into rows, so the statement has five bound values however large the
    // batch is. The ordinality column keeps the batch's order for the insertion. The server
    // numbers come back because the aliases below are made from them.
    QSqlQuery decks = prepare(db, QStringLiteral(
        "INSERT INTO decks (deck_id, name, owner, body, published)"
        " SELECT convert_to(d, 'UTF8'), convert_to(n, 'UTF8'), ?, convert_to(b, 'UTF8'), p"
        " FROM unnest(CAST(? AS TEXT[]), CAST(? AS TEXT[]), CAST(? AS TEXT[]), CAST(? AS BIGINT[])) WITH ORDINALITY"
        " AS t(d, n, b, p, i) ORDER BY i RETURNING server_id, deck_id"));
    decks.addBindValue(owner);
    decks.addBindValue(ids);
    decks.addBindValue(names);
    decks.addBindValue(bodies);
    decks.addBindValue(times);
    if (!run(decks)) {
        db.rollback();
        return false;
    }
    std::vector<std::pair<qint64, qsizetype>> stored;
    while (decks.next())
        stored.emplace_back(decks.value(0).toLongLong(), byId.value(decks.value(1).toByteArray(), -1));
    decks.finish();
    // Entered in the order of their numbers, as publishing them one by one would.
    std::sort(stored.begin(), stored.end());
    QString servers = QStringLiteral("{"), keys = servers, aliases = servers;
    for (const auto &[serverId, i] : stored) {
        // The -1 of an id that is not in the batch. Rolling back takes the deck rows out again, so
        // none stays without its name.
        if (i < 0) {
            db.rollback();
            return false;
        }
        const Seeded &deck = batch[size_t(i)];
        appendElement(servers, QString::number(serverId));
        appendElement(keys, NameIndex::nameKeyOf(deck.name));
        appendElement(aliases, QString::fromUtf8(NameIndex::aliasOf(deck.deckId, serverId, deck.name, owner)));
    }
    for (QString *array : {&servers, &keys, &aliases})
        *array += u'}';
    // A second statement, since the alias needs the server number that the first one returned.
    // Both are in one transaction, so a failure here also undoes the decks.
    QSqlQuery entered = prepare(db, QStringLiteral(
        "INSERT INTO deck_names (server_id, name_key, alias) SELECT s, convert_to(k, 'UTF8'), convert_to(a, 'UTF8')"
        " FROM unnest(CAST(? AS BIGINT[]), CAST(? AS TEXT[]), CAST(? AS TEXT[])) WITH ORDINALITY AS t(s, k, a, i) ORDER BY i"));
    entered.addBindValue(servers);
    entered.addBindValue(keys);
    entered.addBindValue(aliases);
    if (!run(entered)) {
        db.rollback();
        return false;
    }
    return db.commit();
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString database;
    // Puts an empty DATA_DIR in place of the option and its URL, so the remaining arguments have
    // the same positions in both forms: six arguments become five, with STATIC_DIR at 2.
    if (args.size() == 6 && args[1] == QLatin1String("--database")) {
        database = args[2];
        args.remove(1, 2);
        args.insert(1, QString());
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: exchange-seed DATA_DIR|--database URL STATIC_DIR DECKS ASSETS\n"
                             "  --database: a PostgreSQL database (password from $PGPASSWORD)\n");
        return 2;
    }
    const QString dataDir = args[1];
    const QString staticDir = args[2];
    const int decks = args[3].toInt();
    const int assets = args[4].toInt();
    if (database.isEmpty())
        QDir().mkpath(dataDir);
    QDir().mkpath(staticDir);

    auto db = database.isEmpty() ? openDatabase(dataDir) : openPostgres(QUrl(database));
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    const bool postgres = isPostgres(db.value());
    const auto decksStore = makeDeckStore(db.value(), dataDir + QStringLiteral("/assets"));
    DeckStore &store = *decksStore;
    if (!store.load().ok())
        return 1;

    const QStringList subjects{QStringLiteral("Spanish"), QStringLiteral("Biology"), QStringLiteral("Chemistry"),
                               QStringLiteral("History"), QStringLiteral("Geography"), QStringLiteral("Anatomy"),
                               QStringLiteral("Japanese"), QStringLiteral("Physics"), QStringLiteral("Music theory"),
                               QStringLiteral("Law"), QStringLiteral("Statistics"), QStringLiteral("German")};
    const QStringList kinds{QStringLiteral("verbs"), QStringLiteral("basics"), QStringLiteral("exam"),
                            QStringLiteral("vocabulary"), QStringLiteral("formulas"), QStringLiteral("dates")};
    // The fixed seed repeats the same names and asset bytes for the same arguments. Another draw
    // anywhere shifts all the later ones.
    QRandomGenerator random(42);
    const QString owner = QStringLiteral("bench");
    // The number at the end makes each name unique, and each deck is published a second after the
    // one before: deck 7 at 1'700'000'007. Each call draws from the shared generator, so the order
    // of calls decides the names.
    auto seeded = [&](int i) {
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(subjects[random.bounded(int(subjects.size()))], kinds[random.bounded(int(kinds.size()))])
                                 .arg(i);
        Deck deck(name);
        deck.list->push_back(std::make_shared<QNCard>("front", "back"));
        return Seeded{name, deck.uniqueId.toUtf8(), deck.toJson(), 1'700'000'000 + i};
    };
    if (postgres && decks > 0) {
        // The first through the store, which makes the account's rows.
        const Seeded first = seeded(0);
        if (!store.publish(owner, first.deckId, first.name, first.body, first.published).ok())
            return 1;
        std::vector<Seeded> batch;
        for (int i = 1; i < decks; ++i) {
            batch.push_back(seeded(i));
            // Full, or the last deck reached. For 5000 decks, the first goes in alone, then come
            // batches of 2000, 2000 and 999.
            if (batch.size() == 2000 || i == decks - 1) {
                if (!insertBatch(db.value(), batch, owner)) {
                    std::fprintf(stderr, "could not store decks up to %d\n", i);
                    return 1;
                }
                batch.clear();
            }
        }
        // As autovacuum would in service: pages marked all-visible, for reads of indexes
        // alone, and plans for a million names rather than for the empty tables of before.
        QSqlQuery analyze(db.value());
        // PostgreSQL refuses VACUUM inside a transaction, so this has to come after the last batch
        // has been committed.
        if (!analyze.exec(QStringLiteral("VACUUM ANALYZE")))
            return 1;
    } else {
        // One transaction around all the decks, to spare a commit for each. A failure returns
        // before the commit. PostgreSQL with no decks asked for also comes here, and the loop does
        // nothing.
        db.value().transaction();
        for (int i = 0; i < decks; ++i) {
            const Seeded deck = seeded(i);
            if (!store.publish(owner, deck.deckId, deck.name, deck.body, deck.published).ok())
                return 1;
        }
        db.value().commit();
    }

    // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
    auto serverIdOf = [](const QByteArray &alias) {
        return qint64(QJsonDocument::fromJson(alias).object().value(QStringLiteral("serverId")).toDouble());
    };
    Deck owned(QStringLiteral("Assets"));
    // Later than the seeded decks, whose times start 100 million seconds earlier and rise by one
    // per deck.
    const auto alias = store.publish(owner, owned.uniqueId.toUtf8(), owned.name, owned.toJson(), 1'800'000'000);
    if (!alias.ok())
        return 1;
    const qint64 serverId = serverIdOf(alias.value());
    for (int i = 0; i < assets; ++i) {
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        // Fills all of the uninitialized megabyte, as 262,144 words of four bytes. Random bytes
        // also keep compression from shrinking the download.
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        // The number padded to 32 digits gives each asset its own name: asset 7 has 31 zeros
        // before the 7.
        const QString filename = QString::number(i).rightJustified(32, u'0') + QStringLiteral("-asset.bin");
        const auto added = store.addAsset(serverId, filename, bytes);
        if (!added.ok())
            return 1;
        // Unlike the deck's serverId, the asset's id is a string in the JSON, so it is converted
        // from text.
        const qint64 assetId = QJsonDocument::fromJson(added.value()).object().value(QStringLiteral("id")).toString().toLongLong();
        // Named by the asset's id alone, so the printed id also finds the copy that nginx serves.
        QFile copy(staticDir + QLatin1Char('/') + QString::number(assetId));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            return 1;
        std::printf("asset %lld %lld\n", qlonglong(serverId), qlonglong(assetId));
    }

    // A deck near the size limit, for downloads that are never read.
    Deck big(QStringLiteral("Big deck"));
    // The letter needs no escaping in JSON, so the text does not grow when the deck is written as
    // JSON.
    big.list->push_back(std::make_shared<QNCard>(QByteArray(24 * 1024 * 1024, 'b'), "back"));
    const auto bigAlias = store.publish(owner, big.uniqueId.toUtf8(), big.name, big.toJson(), 1'800'000'001);
    if (!bigAlias.ok())
        return 1;
    std::printf("bigdeck %lld\n", qlonglong(serverIdOf(bigAlias.value())));
    return 0;
}
