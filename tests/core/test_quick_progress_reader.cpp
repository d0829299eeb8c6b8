/*
 * Compares two parsers of the progress file format: a quick one that may give up, and a thorough
 * one whose result counts. Both results are turned into text that shows doubles by their bits, and
 * the texts must match whenever the quick parser returns something. The inputs are random entries
 * written by the program, handwritten edge cases, mangled copies of a valid file and one large
 * file read from disk. Since giving up always counts as agreement, the tests also check that the
 * quick parser does read what it is expected to.
 */
#include "core/storage/progress_file.h"
#include "core/storage/quick_progress_reader.h"
#include "support/mangled_copies.h"
#include "support/quennel_test.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstring>

// The quick reader of progress files may give up where the thorough reader succeeds,
// never the other way round, and what it reads is what the thorough reader reads, to
// the last bit of every number.
class TestQuickProgressReader : public QObject {
    Q_OBJECT

    static QByteArray bits(double value)
    {
        // Comparing with == would treat 0.0 and -0.0 as equal, and printing in decimal could round
        // a difference away. The raw bits show both.
        quint64 raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        return QByteArray::number(raw, 16);
    }

    static QByteArray describe(const ProgressFile::Entries &entries)
    {
        // One line per entry, in the order read, so differences in order and in repeated entries
        // show up too. An entry without progress ends after its due time.
        QByteArray text;
        for (const ProgressFile::Entry &entry : entries) {
            text += entry.id.toUtf8() + ':' + QByteArray::number(entry.due);
            if (const CardProgress *p = entry.progress.data()) {
                const Fsrs::Memory &m = p->memory;
                text += " memory " + QByteArray::number(int(m.state)) + ',' + bits(m.stability) + ',' + bits(m.difficulty)
                    + ',' + QByteArray::number(m.step) + ',' + QByteArray::number(m.due) + ','
                    + QByteArray::number(m.lastReview) + ',' + QByteArray::number(m.intervalDays) + ','
                    + QByteArray::number(m.reps) + ',' + QByteArray::number(m.lapses) + " log";
                for (const ReviewEntry &answer : p->log)
                    text += ' ' + QByteArray::number(answer.at) + '/' + QByteArray::number(int(answer.grade)) + '/'
                        + QByteArray::number(int(answer.stateBefore));
            }
            text += '\n';
        }
        return text;
    }

    static std::optional<ProgressFile::Entries> quickRead(const QByteArray &json)
    {
        return ProgressFile::quickRead(json.constData(), size_t(json.size()));
    }

    // Both readers on the text; false when the quick one read something else.
    static bool readAlike(const QByteArray &json, bool *quickRead_ = nullptr)
    {
        const auto quick = quickRead(json);
        // Optional, so callers can learn whether the quick reader took the text; a true result
        // alone doesn't say so.
        if (quickRead_)
            *quickRead_ = quick.has_value();
        if (!quick)
            return true;
        const auto thorough = ProgressFile::fromJson(json);
        // The worst case: the quick reader accepted a file that should have been reported as
        // damaged.
        if (!thorough.ok()) {
            qWarning("only the quick reader read %s", json.constData());
            return false;
        }
        if (describe(*quick) != describe(thorough.value())) {
            qWarning("read differently: %s\nquick    %s\nthorough %s", json.constData(), describe(*quick).constData(),
                     describe(thorough.value()).constData());
            return false;
        }
        return true;
    }

    // Cards with every kind of record, numbers of every size the ranges allow.
    static ProgressFile::Entries randomEntries(QRandomGenerator &random, int count)
    {
        // Yields a value from 0 to most, provided most is at least 1: the second case stays below
        // 1 whatever the limit, and the third gives whole numbers from 1 to most.
        const auto anyDouble = [&random](double most) {
            switch (random.bounded(3)) {
            case 0: return random.bounded(most);
            case 1: return std::ldexp(random.generateDouble(), -random.bounded(60));  // tiny, long digit strings
            default: return double(random.bounded(int(most)) + 1);                   // whole
            }
        };
        ProgressFile::Entries entries;
        for (int i = 0; i < count; ++i) {
            // Every seventh entry has a short readable identifier, such as "card-0" or "card-7",
            // and the others have generated ones, so both forms are read.
            ProgressFile::Entry entry{i % 7 == 0 ? ItemId::fromText("card-" + QByteArray::number(i)) : ItemId::generate(),
                                      random.bounded(qint64(1) << 40), {}};
            // About a quarter of the entries have a due time only.
            if (random.bounded(4) != 0) {
                auto *progress = new CardProgress;
                Fsrs::Memory &m = progress->memory;
                // States 1 to 3, never 0, as the record stands for an answered card. The log below
                // may use 0, since it holds the state before an answer.
                m.state = Fsrs::CardState(1 + random.bounded(3));
                // An answered card needs a stability above 0, and the random part can be exactly
                // 0. The addend is far too small to change larger values.
                m.stability = anyDouble(1e6) + 1e-300;
                // Gives 1 to 10, which stays within the accepted limit of 10.
                m.difficulty = 1 + anyDouble(9);
                m.step = random.bounded(101);
                m.due = random.bounded(qint64(1) << 50);
                m.lastReview = random.bounded(qint64(1) << 50);
                m.intervalDays = random.bounded(1'000'001);
                m.reps = random.bounded(1 << 30);
                m.lapses = random.bounded(100);
                for (int n = random.bounded(6); n > 0; --n)
                    progress->log.push_back({random.bounded(qint64(1) << 50), Fsrs::Grade(1 + random.bounded(4)),
                                             Fsrs::CardState(random.bounded(4))});
                entry.progress = CardProgressPtr(progress);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

private Q_SLOTS:
    void readsTheProgramsOwnFormToTheLastBit()
    {
        // A new seed on each run covers more numbers over time. It is printed if the quick reader
        // gives up, so that the same entries can be made again.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const ProgressFile::Entries written = randomEntries(random, 3000);
        const QByteArray json = ProgressFile::toJson(written);
        bool quick = false;
        QVERIFY(readAlike(json, &quick));
        QVERIFY2(quick, qPrintable(QStringLiteral("seed %1").arg(seed)));
        // Agreement between the readers isn't enough, as both could lose the same digits. This
        // compares with the entries before they were written.
        QCOMPARE(describe(*quickRead(json)), describe(written));
    }

    void neverReadsOtherwiseThanTheThoroughReader_data()
    {
        QTest::addColumn<QByteArray>("json");
        // False covers two kinds of text: valid ones in a form the quick reader leaves alone, such
        // as extra whitespace, and damaged ones that the thorough reader has to report.
        QTest::addColumn<bool>("quickReads");  // else it leaves the file to the thorough reader
        const auto row = [](const char *name, const QByteArray &json, bool quickReads) {
            QTest::newRow(name) << json << quickReads;
        };
        const QByteArray memory = R"("memory":[2,3.5,5,0,1,0,3,1,0])";
        const auto card = [&memory](const char *from, const char *to, const char *log = "[]") {
            // An empty pattern keeps the record whole, so that a row can vary only the log.
            const QByteArray changed = *from ? QByteArray(memory).replace(from, to) : memory;
            return "{\"cards\":{\"x\":{\"due\":1," + changed + ",\"log\":" + log + "}}}";
        };
        row("no cards", R"({"cards":{}})", true);
        row("due only", R"({"cards":{"a":{"due":0},"b":{"due":1799999999}}})", true);
        row("answered", card("", ""), true);
        row("answers logged", card("", "", "[1,1,0,2,4,3]"), true);
        row("stability with exponent", card("3.5", "1.5e-07"), true);
        row("stability with capital exponent and sign", card("3.5", "15E+2"), true);
        // State 0 may have a stability of 0. The row "answered without stability" has the same 0
        // with state 2 and must be refused.
        row("new card with memory", card("[2,3.5,5", "[0,0,0"), true);
        // The quick reader doesn't give up on a repeated key, so it must treat the two entries
        // just as the thorough one does.
        row("same card twice", R"({"cards":{"a":{"due":1},"a":{"due":2}}})", true);
        row("whitespace", R"({ "cards":{"a":{"due":1}}})", false);
        row("trailing newline", "{\"cards\":{}}\n", false);
        row("negative due", R"({"cards":{"a":{"due":-5}}})", false);
        row("due with leading zero", R"({"cards":{"a":{"due":05}}})", false);
        row("due huge", R"({"cards":{"a":{"due":99999999999999999999}}})", false);
        row("due with fraction", R"({"cards":{"a":{"due":1.0}}})", false);
        // The raw string keeps the backslash, so the file holds an escape that stands for the
        // letter a. Taking the identifier over byte by byte would give a different card.
        row("escaped identifier", R"({"cards":{"\u0061":{"due":1}}})", false);
        row("identifier beyond ASCII", "{\"cards\":{\"\xc3\xa9\":{\"due\":1}}}", false);
        row("invalid UTF-8 in identifier", "{\"cards\":{\"\xff\":{\"due\":1}}}", false);
        row("keys in another order", R"({"cards":{"x":{"memory":[2,3.5,5,0,1,0,3,1,0],"log":[],"due":1}}})", false);
        row("unknown key", R"({"cards":{"a":{"due":1,"colour":"red"}}})", false);
        row("other top-level key", R"({"version":1,"cards":{}})", false);
        row("memory without log", card("", "", "null"), false);
        row("state out of range", card("[2,", "[7,"), false);
        row("difficulty beyond 10", card(",5,", ",11,"), false);
        row("answered without stability", card("3.5", "0"), false);
        // Beyond the range of a double, whose largest value is about 1.8e308, so converting it
        // would give infinity.
        row("stability overflowing", card("3.5", "1e400"), false);
        row("stability NaN", card("3.5", "NaN"), false);
        row("stability negative", card("3.5", "-3.5"), false);
        row("stability with bare point", card("3.5", "3."), false);
        row("stability with leading zero", card("3.5", "03.5"), false);
        row("stability as a string", card("3.5", "\"3.5\""), false);
        row("memory of 8 numbers", card(",0]", "]"), false);
        row("memory of 10 numbers", card(",0]", ",0,0]"), false);
        row("grade 0 in the log", card("", "", "[5,0,0]"), false);
        row("short answer in the log", card("", "", "[5,1]"), false);
        row("trailing comma in the log", card("", "", "[5,1,0,]"), false);
        row("text after the end", R"({"cards":{}} {})", false);
        row("unclosed", R"({"cards":{"a":{"due":1})", false);
        row("empty", "", false);
    }

    void neverReadsOtherwiseThanTheThoroughReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, quickReads);
        bool read = false;
        QVERIFY(readAlike(json, &read));
        // Checked in both directions: giving up on a row marked true fails, and so does accepting
        // one marked false, even if the thorough reader agrees with the result.
        QCOMPARE(read, quickReads);
    }

    void mangledFilesAreNeverReadOtherwise()
    {
        // A fixed seed gives the same entries on each run, so a failure can be repeated.
        QRandomGenerator random(11);
        const QByteArray original = ProgressFile::toJson(randomEntries(random, 6));
        // The bytes to mangle with are those that matter to the format, such as brackets, quotes,
        // digits and exponent signs, along with a control character and bytes that break UTF-8.
        const MangledCopies run = readMangledCopies(original, QByteArray("{}[]\":,\\ 0123456789e.E+-\x01\xc3\xff"), readAlike);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // Without this the test could pass emptily, because each copy the quick reader gives up on
        // counts as read alike.
        QVERIFY2(run.quickReads > 100, "the mangled files should still often be read");
    }

    // Pages of a large file are given back while it is read; what is read must not change.
    void largeFileReadsAsTheThoroughReaderReadsIt()
    {
        QRandomGenerator random(7);
        const QByteArray json = ProgressFile::toJson(randomEntries(random, 150'000));
        // The shift binds tighter than the comparison, so the limit is 20 MiB, or 20,971,520
        // bytes. A smaller file might not reach the code that gives pages back.
        QVERIFY(json.size() > 20 << 20);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("progress.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
        // Closing writes out what QFile still buffers, so the reader below sees the whole file.
        file.close();
        const auto read = ProgressFile::readFile(path);
        QVERIFY(read.ok());
        // The expected entries are parsed from the bytes in memory, which reading the file can't
        // have affected.
        QCOMPARE(describe(read.value()), describe(ProgressFile::fromJson(json).value()));
    }
};

QUENNEL_TEST_MAIN(TestQuickProgressReader)
#include "test_quick_progress_reader.moc"
