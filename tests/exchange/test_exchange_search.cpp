// Search over published deck names gives what the search held in memory gave, for
// awkward names and queries, before and after the store is opened again: in SQLite,
// and in PostgreSQL with the same publications.

#include "exchange/exchange_limits.h"
#include "exchange/store/database.h"
#include "exchange/store/deck_store.h"
#include "exchange/store/name_index.h"
#include "memory_name_index.h"
#include "support/quennel_test.h"
#include "support/temporary_postgres.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <vector>

namespace {

struct Published {
    QByteArray id;
    QString name;
};

// Names held by several decks each, of several publishers; some published again.
std::vector<Published> fixtureDecks()
{
    const QStringList names{QStringLiteral("Spanish verbs"), QStringLiteral("spanish VERBS"), QStringLiteral("Spanish verbs 2"),
                      QStringLiteral("Old Spanish verbs"), QStringLiteral("STRASSE"), QStringLiteral("Straße"),
                      QStringLiteral("Große Straße"), QStringLiteral("\uFB01sh"), QStringLiteral("Fish and \uFB01ns"),
                      QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("σοφία"), QStringLiteral("İstanbul"),
                      QStringLiteral("100% sure"), QStringLiteral("under_score"), QStringLiteral("it's \"quoted\""),
                      QStringLiteral("back\\slash"), QString::fromUtf16(u"nul\0inside", 10), QString(),
                      QStringLiteral("\U0001F642 smile"), QStringLiteral("ss"), QStringLiteral("s")};
    std::vector<Published> decks;
    const auto add = [&decks](const QString &name) { decks.push_back({"deck-" + QByteArray::number(decks.size()), name}); };
    for (const QString &name : names)
        add(name);
    add(QString(limits::deckNameChars, u'n'));
    // More exact matches than an answer holds, and names that begin with or hold it.
    for (int i = 0; i < limits::searchResults + 5; ++i)
        add(QStringLiteral("x"));
    for (int i = 0; i < limits::searchResults + 10; ++i)
        add(QStringLiteral("X-ray %1").arg(i));
    for (int i = 0; i < limits::searchResults + 10; ++i)
        add(QStringLiteral("the x %1").arg(i));
    // Answers too large for all of them: escaped in JSON, each takes kilobytes.
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("big %1 ").arg(i) + QString(limits::deckNameChars - 10, QChar(0x01)));
    // More exact matches than an answer holds, too large for all of them to fit, between
    // names that begin with them published before and after. Each KELVIN SIGN folds to
    // one byte: the names that begin with the query are short enough to fill the gaps.
    const QString kelvins(100, QChar(0x212A));
    const QString ks(100, u'k');
    for (int i = 0; i < 5; ++i)
        add(ks + QStringLiteral(" older %1").arg(i));
    for (int i = 0; i < limits::searchResults + 20; ++i)
        decks.push_back({QByteArray::number(i) + QByteArray(limits::deckIdBytes - 3, '\x01'), kelvins});
    add(ks + QStringLiteral(" newer"));
    return decks;
}

QStringList queries()
{
    return {QString(), QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("s"), QStringLiteral("sp"),
            QStringLiteral("ss"), QStringLiteral("ß"), QStringLiteral("STRASSE"), QStringLiteral("straße"),
            QStringLiteral("fi"), QStringLiteral("\uFB01"), QStringLiteral("\uFB01SH"), QStringLiteral("FISH"),
            QStringLiteral("σοφ"), QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("σοφια"), QStringLiteral("i̇st"),
            QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("0%"), QStringLiteral("%_"), QStringLiteral("'"),
            QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\\sl"), QString::fromUtf16(u"l\0i", 3),
            QStringLiteral(" "), QStringLiteral("l i"), QStringLiteral("x-"), QStringLiteral("x-r"), QStringLiteral("the x"), QStringLiteral("he x"),
            QStringLiteral("x 1"), QStringLiteral("ray 10"), QStringLiteral("spanish verbs"), QStringLiteral("verbs"),
            QStringLiteral("erbs 2"), QStringLiteral("\U0001F642"), QStringLiteral("\U0001F642 s"),
            QString(QChar(0x01)), QStringLiteral("big"), QStringLiteral("g 1"), QString(limits::deckNameChars, u'n'),
            QString(limits::deckNameChars + 1, u'n'), QStringLiteral("nnn"), QString(20000, u'q'),
            QString(100, u'K'), QString(100, QChar(0x212A)), QStringLiteral("kk"), QStringLiteral("nothing like it")};
}

// What a search answered, or that it gave no answer.
QByteArray answerOf(const Lookup<QByteArray> &found) { return found.failed() ? QByteArray("no answer") : *found; }

}  // namespace

class TestExchangeSearch : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    TemporaryPostgres postgres_;
    QString postgresUrl_;
    std::unique_ptr<DeckStore> store_, pgStore_;
    MemoryNameIndex reference_;

    bool open()
    {
        store_.reset();
        pgStore_.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("exchange"));
        QSqlDatabase::removeDatabase(QStringLiteral("exchange-pg"));
        auto db = openDatabase(dir_.path());
        auto pg = openPostgres(QUrl(postgresUrl_), QStringLiteral("exchange-pg"));
        if (!db.ok() || !pg.ok())
            return false;
        store_ = makeDeckStore(db.value(), dir_.path() + QStringLiteral("/assets"));
        pgStore_ = makeDeckStore(pg.value(), QString());
        return store_->load().ok() && pgStore_->load().ok();
    }

    DeckStore &store(const QString &backend) { return backend == u"postgres" ? *pgStore_ : *store_; }

    void publish(const QString &owner, const QByteArray &id, const QString &name, qint64 now)
    {
        const auto alias = store_->publish(owner, id, name, "{}", now);
        QVERIFY(alias.ok());
        // The client sees the same alias, serverId included, from either database.
        const auto pgAlias = pgStore_->publish(owner, id, name, "{}", now);
        QVERIFY(pgAlias.ok());
        QCOMPARE(pgAlias.value(), alias.value());
        reference_.enter(QJsonDocument::fromJson(alias.value()).object().value(QLatin1String("serverId")).toInteger(),
                         name, alias.value());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(postgres_.isRunning(), qPrintable(postgres_.error()));
        const auto database = postgres_.createDatabase();
        QVERIFY2(database, qPrintable(postgres_.error()));
        QUrl url(postgres_.url(*database));
        url.setPassword(QLatin1String(TemporaryPostgres::password));
        postgresUrl_ = url.toString();
        QVERIFY(open());
        const std::vector<Published> decks = fixtureDecks();
        const auto owner = [](size_t i) { return i % 3 ? QStringLiteral("alice") : QStringLiteral("bob"); };
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("exchange"));
        QVERIFY(db.transaction());
        for (size_t i = 0; i < decks.size(); ++i)
            publish(owner(i), decks[i].id, decks[i].name, 1'700'000'000 + qint64(i / 2));
        // Published again: renamed, or under the same name; each is then the newest.
        for (size_t i = 0; i < decks.size(); i += 7)
            publish(owner(i), decks[i].id, i % 2 ? decks[i].name : decks[i].name + QStringLiteral(" again"), 1'800'000'000);
        QVERIFY(db.commit());
    }

    void sameAnswers_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("query");
        for (const char *backend : {"sqlite", "postgres"}) {
            for (const QString &query : queries()) {
                QTest::addRow("%s %s", backend, query.left(12).toUtf8().toPercentEncoding(" %").constData())
                    << QString::fromLatin1(backend) << query;
            }
        }
    }

    void sameAnswers()
    {
        QFETCH(QString, backend);
        QFETCH(QString, query);
        QCOMPARE(answerOf(store(backend).search(query)), reference_.search(query));
    }

    // Names holding a common run are read newest first, and those holding a rarer one
    // all at once: the answers are the same whichever way a query takes.
    void sameAnswersHoweverNamesAreRead_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<int>("fewNames");
        for (const char *connection : {"exchange", "exchange-pg"}) {
            QTest::addRow("%s, always the runs", connection) << QString::fromLatin1(connection) << 0;
            QTest::addRow("%s, newest first, then the runs", connection) << QString::fromLatin1(connection) << 2;
            QTest::addRow("%s, some of each", connection) << QString::fromLatin1(connection) << 40;
        }
    }

    void sameAnswersHoweverNamesAreRead()
    {
        QFETCH(QString, connection);
        QFETCH(int, fewNames);
        const auto names = makeNameIndex(QSqlDatabase::database(connection), fewNames);
        for (const QString &query : queries())
            QCOMPARE(answerOf(names->search(query)), reference_.search(query));
    }

    void sameAnswersWhenOpenedAgain()
    {
        QVERIFY(open());
        for (const QString &query : queries()) {
            QCOMPARE(answerOf(store_->search(query)), reference_.search(query));
            QCOMPARE(answerOf(pgStore_->search(query)), reference_.search(query));
        }
    }

    // Version 3 kept no runs past the end of names on SQLite, and searched names through
    // a trigram index on their text on PostgreSQL; upgraded, both answer as before.
    void sameAnswersAfterUpgradingFromVersion3_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("downgrade");
        // Runs past the end end in a zero byte, which no name holds.
        QTest::newRow("sqlite") << QStringLiteral("sqlite")
                                << QStringList{QStringLiteral("DELETE FROM name_trigram WHERE trigram % 256 = 0"),
                                               QStringLiteral("DELETE FROM trigram_count WHERE trigram % 256 = 0"),
                                               QStringLiteral("UPDATE schema_version SET version = 3")};
        QTest::newRow("postgres")
            << QStringLiteral("postgres")
            << QStringList{QStringLiteral("DROP TABLE trigram_count"),
                           QStringLiteral("DROP TRIGGER count_entered_runs ON deck_names"),
                           QStringLiteral("DROP TRIGGER count_removed_runs ON deck_names"),
                           QStringLiteral("DROP FUNCTION count_name_runs()"),
                           QStringLiteral("DROP INDEX deck_names_by_key"),
                           QStringLiteral("ALTER TABLE deck_names DROP COLUMN runs"),
                           QStringLiteral("DROP FUNCTION inner_runs(BYTEA)"),
                           QStringLiteral("ALTER TABLE deck_names ALTER COLUMN name_key TYPE TEXT COLLATE \"C\""
                                          " USING convert_from(name_key, 'UTF8')"),
                           QStringLiteral("CREATE INDEX deck_names_by_key ON deck_names (name_key)"),
                           QStringLiteral("CREATE INDEX deck_names_by_trigram ON deck_names USING gin (name_key gin_trgm_ops)"),
                           QStringLiteral("UPDATE schema_version SET version = 3")};
    }

    void sameAnswersAfterUpgradingFromVersion3()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, downgrade);
        const QString connection = backend == u"postgres" ? QStringLiteral("exchange-pg") : QStringLiteral("exchange");
        store_.reset();
        pgStore_.reset();
        {
            QSqlDatabase db = QSqlDatabase::database(connection);
            QSqlQuery query(db);
            for (const QString &statement : downgrade)
                QVERIFY2(query.exec(statement), qPrintable(statement + u' ' + query.lastError().text()));
        }
        QVERIFY(open());
        QSqlQuery version(QSqlDatabase::database(connection));
        QVERIFY(version.exec(QStringLiteral("SELECT version FROM schema_version")) && version.next());
        QCOMPARE(version.value(0).toInt(), schemaVersion());
        for (const QString &query : queries())
            QCOMPARE(answerOf(store(backend).search(query)), reference_.search(query));
    }
};

QUENNEL_TEST_MAIN(TestExchangeSearch)
#include "test_exchange_search.moc"
