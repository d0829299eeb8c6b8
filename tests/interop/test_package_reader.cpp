/*
 * Tests the way from a package file to decks in the app: readPackage unpacks into the saves
 * folder, then addImportedPackage attaches the result to the tree or discardImportedPackage drops
 * it. Packages are mostly made by PackageBuilder and written to the temp folder. Every test starts
 * with an empty app folder, and most failure cases end by checking that the saves folder is empty
 * again. Disk writes happen in the background, so waitForIdle must come before looking at their
 * results.
 */
#include "core/storage/save_n_load.h"
#include "core/tree/tree.h"
#include "interop/package_builder.h"
#include "interop/package_import.h"
#include "interop/package_reader.h"
#include "support/quennel_test.h"

#include <QRegularExpression>

using namespace PackageBuilder;
// Lets Form be the type of a test data column.
Q_DECLARE_METATYPE(PackageBuilder::Form)

namespace {

const QByteArray picture = "picture bytes";
const QByteArray sound = "sound bytes";

// The collection most tests share, with one example of each thing the import summary counts: a
// tag, a styled note type and a suspended card, besides decks, cards and media references.
Collection languageCollection()
{
    Collection c;
    NoteType cloze;
    // NoteType defaults to id 1, which the Basic type already takes; the second note refers to
    // this one by 2.
    cloze.id = 2;
    cloze.name = QStringLiteral("Cloze");
    cloze.cloze = true;
    cloze.fields = {QStringLiteral("Text")};
    cloze.templates = {{QStringLiteral("{{cloze:Text}}"), QStringLiteral("{{cloze:Text}}")}};
    cloze.css = QStringLiteral(".card { color: red }");
    c.noteTypes.append(cloze);
    // French has no deck entry of its own, so the reader has to create it from the path.
    c.decks.insert(10, QStringLiteral("Lang::French::Verbs"));
    c.decks.insert(11, QStringLiteral("Lang"));
    c.notes = {{1, 1, {QStringLiteral("être <img src=\"p.png\">"), QStringLiteral("to be [sound:s.mp3] \\(x^2\\)")}, QStringLiteral("verbs")},
               {2, 2, {QStringLiteral("{{c1::Paris}} is in {{c2::France}}")}, {}}};
    // Card 1 is suspended through queue -1. Cards 2 and 3 come from the same cloze note, ordinals
    // 0 and 1 asking for c1 and c2.
    c.cards = {{1, 1, 0, 10, -1}, {2, 2, 0, 11, 0}, {3, 2, 1, 11, 0}};
    return c;
}

QString packagePath(const QString &name) { return QDir::temp().filePath(QStringLiteral("quennel-test-") + name); }

}  // namespace

class TestPackageReader : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> app_;
    // The tree is built on the store and the clock, so it is declared after both and destroyed
    // before them.
    std::unique_ptr<SaveNLoad> store_;
    ManualClock clock_;
    std::unique_ptr<TreeManager> tree_;
    std::atomic_bool cancel_ = false;

    QString saves() const { return app_->filePath(QStringLiteral("saves")); }
    // Hidden entries are listed too, so a leftover working folder with a dot name would not go
    // unnoticed.
    QStringList savesEntries() const
    {
        return QDir(saves()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Acts as a new run of the app on the same folder. The tree goes before the store it refers
    // to, and what init() finds can only come from disk.
    void restart()
    {
        tree_.reset();
        store_.reset();
        store_ = std::make_unique<SaveNLoad>(app_->path());
        tree_ = std::make_unique<TreeManager>(*store_, clock_);
        tree_->init();
        store_->writer().waitForIdle();
    }

private Q_SLOTS:
    // QTest uses one object for all tests and calls this before each of them and each data row, so
    // cancel_ must be reset as well.
    void init()
    {
        app_ = std::make_unique<QTemporaryDir>();
        cancel_ = false;
        restart();
    }
    void cleanup()
    {
        tree_.reset();
        store_.reset();
    }

    void importsEveryForm_data()
    {
        QTest::addColumn<Form>("form");
        QTest::newRow("anki2") << Form::Anki2;
        QTest::newRow("anki21") << Form::Anki21;
        QTest::newRow("anki21b") << Form::Anki21b;
    }
    void importsEveryForm()
    {
        QFETCH(Form, form);
        const QString path = packagePath(QStringLiteral("every-form.apkg"));
        writeZip(path, packageEntries(languageCollection(), form, {{QStringLiteral("p.png"), picture}, {QStringLiteral("s.mp3"), sound}}));
        QList<qint64> seen;
        // The callback only records that progress was reported; the values are not checked.
        auto read = readPackage(path, saves(), [&seen](qint64 done, qint64) { seen.append(done); }, cancel_);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QVERIFY(!seen.isEmpty());
        const ImportSummary &summary = read.value().summary;
        // Lang, French and Verbs. The Default deck holds no cards and is not counted.
        QCOMPARE(summary.decks, 3);
        QCOMPARE(summary.cards, 3);
        QCOMPARE(summary.files, 2);
        QCOMPARE(summary.taggedNotes, 1);
        QCOMPARE(summary.styledNoteTypes, 1);
        QCOMPARE(summary.suspendedCards, 1);
        // An empty string means success; otherwise the text is the error.
        QCOMPARE(addImportedPackage(*tree_, read.value()), QString());
        store_->writer().waitForIdle();

        // What a new run reads back from the saves folder.
        restart();
        // Lang is the only deck at the top level, as Default was left out.
        QCOMPARE(tree_->tree->list->size(), size_t(1));
        const Deck &lang = *tree_->tree->list->front().deck();
        QCOMPARE(lang.name, QStringLiteral("Lang"));
        QCOMPARE(lang.list->size(), size_t(3));  // French, then the two cloze cards
        const Deck &verbs = *lang.list->at(0).deck()->list->at(0).deck();
        QCOMPARE(verbs.name, QStringLiteral("Verbs"));
        const QNCard &word = *verbs.list->at(0).card();
        const QString front = QString::fromUtf8(word.front);
        const QString back = QString::fromUtf8(word.back);
        const auto pictureKey = QRegularExpression(QStringLiteral("<img src=\"!!!!!(\\d{32})!!!!!\">")).match(front);
        QVERIFY2(pictureKey.hasMatch(), qPrintable(front));
        QVERIFY2(back.contains(QStringLiteral("<audio src=\"!!!!!")) && back.contains(QStringLiteral("<tex>x^2</tex>")), qPrintable(back));
        // The key found in the card must lead to a file that keeps its original name at the end
        // and holds the same bytes.
        const QString stored = store_->getLocalPath(pictureKey.captured(1), tree_->tree->list->front());
        QVERIFY(stored.endsWith(QStringLiteral("-p.png")));
        QCOMPARE(readFile(stored), picture);
        // The card with ordinal 0 hides c1 and shows c2 as plain text; the next one, with ordinal
        // 1, reveals France in bold.
        QCOMPARE(QString::fromUtf8(lang.list->at(1).card()->front), QStringLiteral("<b>[...]</b> is in France"));
        QCOMPARE(QString::fromUtf8(lang.list->at(2).card()->back), QStringLiteral("Paris is in <b>France</b>"));
        QVERIFY(!savesEntries().join(QLatin1Char(' ')).contains(QStringLiteral(".removed-")));
    }

    void refusesBadPackages_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("message");
        Collection one;
        one.notes = {{1, 1, {QStringLiteral("q"), QStringLiteral("a")}, {}}};
        one.cards = {{1, 1, 0, 1, 0}};
        // Builds a package that is sound except for the media entry, which is taken as raw bytes
        // so that each row can put in names a normal writer would not.
        const auto legacy = [&one](const QByteArray &media) {
            return QList<ZipEntry>{{QStringLiteral("collection.anki2"), sqliteFile(one, false)}, {QStringLiteral("media"), media},
                                   {QStringLiteral("0"), "x"}};
        };
        // 30 MB of spaces deflate to almost nothing, and the braces at the end keep the whole
        // valid JSON, so the compression is the only thing to object to.
        QTest::newRow("zip bomb") << legacy(QByteArray(30 << 20, ' ') + "{}") << "as a zip bomb does";
        QTest::newRow("parent folder") << legacy(R"({"0": "../evil.png"})") << "a folder separator";
        QTest::newRow("absolute path") << legacy(R"({"0": "/etc/passwd"})") << "a folder separator";
        QTest::newRow("backslash") << legacy(R"({"0": "a\\b.png"})") << "a folder separator";
        // In the raw string the escape reaches the JSON parser unchanged and becomes a NUL there.
        QTest::newRow("NUL") << legacy(R"({"0": "a\u0000b.png"})") << "a NUL character";
        QTest::newRow("dot dot") << legacy(R"({"0": ".."})") << "an empty or dot name";
        // Entry 0 exists and entry 7 does not, so the second name has no data behind it.
        QTest::newRow("missing entry") << legacy(R"({"0": "a.png", "7": "b.png"})") << "which the package does not hold";
        QTest::newRow("corrupt collection") << QList<ZipEntry>{{QStringLiteral("collection.anki2"), QByteArray(4096, 'z')}}
                                            << "cannot be read";
        Collection viewed = one;
        // The view answers the same queries as the table it replaces, so the reader can only
        // refuse it by looking at the schema.
        viewed.extraSql = QStringLiteral("ALTER TABLE notes RENAME TO real_notes; CREATE VIEW notes AS SELECT * FROM real_notes;");
        QTest::newRow("view in place of a table") << QList<ZipEntry>{{QStringLiteral("collection.anki2"), sqliteFile(viewed, false)}}
                                                  << "has no table notes";
        Collection huge = one;
        // One byte per letter in UTF-8, so the field is 50 MB. The entry is stored uncompressed,
        // which keeps it from shrinking like the zip bomb row.
        huge.notes[0].fields[1] = QString(50 << 20, QLatin1Char('x'));
        QTest::newRow("field of 50 MB") << QList<ZipEntry>{{QStringLiteral("collection.anki2"), sqliteFile(huge, false), true}}
                                        << "has a field of 50 MB";
        // 08 is the key of field 1 with wire type 0, and the value that has to follow is not
        // there.
        QTest::newRow("cut-off meta") << QList<ZipEntry>{{QStringLiteral("meta"), "\x08"}} << "meta file is damaged (a number is cut off)";
        const QByteArray schema18 = sqliteFile(one, true);
        // A package of the newest form cut down to two entries, so that the zstd data is the only
        // thing under test.
        const auto latest = [](const QByteArray &collection) {
            return QList<ZipEntry>{{QStringLiteral("meta"), protoVarint(1, 3)}, {QStringLiteral("collection.anki21b"), collection, true}};
        };
        QTest::newRow("cut-off zstd frame") << latest(zstd(schema18).chopped(10)) << "cut off";
        // 200 MB of zeros make a tiny frame. The zip entry is stored, so its sizes look ordinary
        // and the growth appears only while zstd inflates.
        QTest::newRow("zstd past its bound") << latest(zstd(QByteArray(200 << 20, 0))) << "inflates past";
        QTest::newRow("no collection") << QList<ZipEntry>{{QStringLiteral("readme"), "hi"}} << "holds no collection.anki2";
    }
    void refusesBadPackages()
    {
        QFETCH(QList<ZipEntry>, entries);
        const QString path = packagePath(QStringLiteral("bad.apkg"));
        writeZip(path, entries);
        QFETCH(QString, message);
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY(!read.ok());
        QVERIFY2(read.error().contains(message), qPrintable(read.error()));
        // Besides the specific reason, each refusal must tell the user that nothing changed, and
        // the saves folder must bear that out.
        QVERIFY(read.error().endsWith(QStringLiteral("Nothing was imported.")));
        QCOMPARE(savesEntries(), QStringList());
    }

    void refusesWhatIsNoZip_data()
    {
        QTest::addColumn<int>("keep");  // percent of a good package kept, or -1 for text
        QTest::newRow("not a zip") << -1;
        QTest::newRow("cut off") << 60;
    }
    void refusesWhatIsNoZip()
    {
        const QString path = packagePath(QStringLiteral("cut.apkg"));
        writeZip(path, packageEntries(languageCollection(), Form::Anki2));
        const QByteArray whole = readFile(path);
        QFile::remove(path);
        QFETCH(int, keep);
        // A zip keeps its directory at the end, so keeping the first 60 percent loses it although
        // the early entries are whole.
        writeFile(path, keep < 0 ? QByteArray("just text") : whole.left(whole.size() * keep / 100));
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY(!read.ok());
        QVERIFY2(read.error().contains(QStringLiteral("is not a readable zip file")), qPrintable(read.error()));
    }

    void hostileSchemaRunsNothing()
    {
        // A trigger that would write on any change, and a view over a function: reading runs neither.
        Collection c = languageCollection();
        c.extraSql = QStringLiteral("CREATE TABLE log (x); CREATE TRIGGER t AFTER UPDATE ON notes BEGIN INSERT INTO log VALUES (1); END;"
                                    "CREATE VIEW v AS SELECT randomblob(1000000000);");
        const QString path = packagePath(QStringLiteral("hostile.apkg"));
        writeZip(path, packageEntries(c, Form::Anki2));
        // Compared after the read to show that the package itself was not modified.
        const QByteArray before = readFile(path);
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value().summary.cards, 3);
        QCOMPARE(readFile(path), before);
        // A successful read leaves its folders in saves until they are added or discarded; after
        // this call none may remain.
        discardImportedPackage(read.value());
        QCOMPARE(savesEntries(), QStringList());
    }

    // One deck path of 10000 levels with a card at the bottom. The reader has to cut it to its
    // depth limit and still keep the card.
    void flattensDeepDecks()
    {
        Collection c;
        QStringList levels;
        for (int i = 0; i < 10000; ++i)
            levels.append(QString::number(i));
        c.decks.insert(5, levels.join(QStringLiteral("::")));
        c.notes = {{1, 1, {QStringLiteral("q"), QStringLiteral("a")}, {}}};
        c.cards = {{1, 1, 0, 5, 0}};
        const QString path = packagePath(QStringLiteral("deep.apkg"));
        writeZip(path, packageEntries(c, Form::Anki21b));
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value().summary.flattenedDecks, 1);
        // Only this chain holds a card, so the number of decks equals the limit.
        QCOMPARE(read.value().summary.decks, ReadLimits().deckDepth);
        int depth = 0;
        // Follows the first child from deck to deck and stops where that child is a card, counting
        // the levels on the way.
        for (DeckPtr deck = read.value().decks.front();; deck = deck->list->front().deckPtr()) {
            ++depth;
            if (!deck->list->front().isDeck())
                break;
        }
        QCOMPARE(depth, ReadLimits().deckDepth);
        discardImportedPackage(read.value());
    }

    void cancelledLeavesNothing()
    {
        const QString path = packagePath(QStringLiteral("cancel.apkg"));
        writeZip(path, packageEntries(languageCollection(), Form::Anki21b, {{QStringLiteral("p.png"), picture}}));
        // Set before the call, so the very first check of the flag ends the read.
        cancel_ = true;
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY(!read.ok());
        QVERIFY2(read.error().contains(QStringLiteral("cancelled")), qPrintable(read.error()));
        QCOMPARE(savesEntries(), QStringList());
        QVERIFY(tree_->tree->list->empty());
    }

    void failedMoveChangesNothing()
    {
        Collection c;
        c.decks = {{1, QStringLiteral("A")}, {2, QStringLiteral("B")}};
        c.notes = {{1, 1, {QStringLiteral("q"), QStringLiteral("a")}, {}}};
        // Both cards use the same note but lie in different decks, so each deck has content and
        // gets a folder of its own to move.
        c.cards = {{1, 1, 0, 1, 0}, {2, 1, 0, 2, 0}};
        const QString path = packagePath(QStringLiteral("two.apkg"));
        writeZip(path, packageEntries(c, Form::Anki21));
        auto read = readPackage(path, saves(), {}, cancel_);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value().decks.size(), size_t(2));
        // The second folder cannot be moved: the first, moved already, goes back.
        QVERIFY(QDir(read.value().folders[1]).removeRecursively());
        const QString error = addImportedPackage(*tree_, read.value());
        QVERIFY2(error.endsWith(QStringLiteral("Nothing was imported.")), qPrintable(error));
        // Waits first, so a write still queued after the failed import would show up in the checks
        // below.
        store_->writer().waitForIdle();
        QVERIFY(tree_->tree->list->empty());
        QCOMPARE(savesEntries(), QStringList());
    }

    void readsAPackageOfAnotherWriter()
    {
        // Written by the npm package anki-apkg-export; see make_fixture.js.
        auto read = readPackage(QStringLiteral(FIXTURES "/anki-apkg-export.apkg"), saves(), {}, cancel_);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value().summary.cards, 2);
        QCOMPARE(read.value().summary.files, 1);
        QCOMPARE(addImportedPackage(*tree_, read.value()), QString());
        const Deck &deck = *tree_->tree->list->front().deck();
        QCOMPARE(deck.name, QStringLiteral("Fixture deck"));
        // The marker shows that the picture reference was replaced by a key.
        QVERIFY(QString::fromUtf8(deck.list->front().card()->front).contains(QStringLiteral("!!!!!")));
    }
};

QUENNEL_TEST_MAIN(TestPackageReader)
#include "test_package_reader.moc"
