// Fills an exchange server's data folder for the benchmark: many published decks,
// a few 1 MB asset files that are also copied to a folder for nginx to serve, and one
// deck of 24 MiB. Prints "asset <serverId> <assetId>" for each asset, then "bigdeck <serverId>".

#include "database.h"
#include "deck.h"
#include "deck_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: exchange-seed DATA_DIR STATIC_DIR DECKS ASSETS\n");
        return 2;
    }
    const QString dataDir = args[1];
    const QString staticDir = args[2];
    const int decks = args[3].toInt();
    const int assets = args[4].toInt();
    QDir().mkpath(dataDir);
    QDir().mkpath(staticDir);

    auto db = openDatabase(dataDir);
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    DeckStore store(db.value(), dataDir + QStringLiteral("/assets"));
    if (!store.load().ok())
        return 1;

    const QStringList subjects{QStringLiteral("Spanish"), QStringLiteral("Biology"), QStringLiteral("Chemistry"),
                               QStringLiteral("History"), QStringLiteral("Geography"), QStringLiteral("Anatomy"),
                               QStringLiteral("Japanese"), QStringLiteral("Physics"), QStringLiteral("Music theory"),
                               QStringLiteral("Law"), QStringLiteral("Statistics"), QStringLiteral("German")};
    const QStringList kinds{QStringLiteral("verbs"), QStringLiteral("basics"), QStringLiteral("exam"),
                            QStringLiteral("vocabulary"), QStringLiteral("formulas"), QStringLiteral("dates")};
    QRandomGenerator random(42);
    db.value().transaction();
    for (int i = 0; i < decks; ++i) {
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(subjects[random.bounded(int(subjects.size()))], kinds[random.bounded(int(kinds.size()))])
                                 .arg(i);
        Deck deck(name);
        deck.list->push_back(std::make_shared<QNCard>("front", "back"));
        if (!store.publish(QStringLiteral("bench"), deck.uniqueId.toUtf8(), name, deck.toJson(), 1'700'000'000 + i).ok())
            return 1;
    }
    db.value().commit();

    Deck owner(QStringLiteral("Assets"));
    const auto alias = store.publish(QStringLiteral("bench"), owner.uniqueId.toUtf8(), owner.name, owner.toJson(), 1'800'000'000);
    const qint64 serverId = decks + 1;
    for (int i = 0; i < assets; ++i) {
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString filename = QString::number(i).rightJustified(32, u'0') + QStringLiteral("-asset.bin");
        if (!alias.ok() || !store.addAsset(serverId, filename, bytes).ok())
            return 1;
        const qint64 assetId = i + 1;
        QFile copy(staticDir + QLatin1Char('/') + QString::number(assetId));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            return 1;
        std::printf("asset %lld %lld\n", qlonglong(serverId), qlonglong(assetId));
    }

    // A deck near the size limit, for downloads that are never read.
    Deck big(QStringLiteral("Big deck"));
    big.list->push_back(std::make_shared<QNCard>(QByteArray(24 * 1024 * 1024, 'b'), "back"));
    const auto bigAlias = store.publish(QStringLiteral("bench"), big.uniqueId.toUtf8(), big.name, big.toJson(), 1'800'000'001);
    if (!bigAlias.ok())
        return 1;
    std::printf("bigdeck %lld\n", qlonglong(serverId + 1));
    return 0;
}
