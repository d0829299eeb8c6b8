// A multipart body read as it arrives reads the same whichever slices it comes in:
// cut at every position, or a byte at a time, so a delimiter or a part's headers are
// split across reads.

#include "exchange/multipart.h"
#include "support/quennel_test.h"

namespace {

const QByteArray contentType = "multipart/form-data; boundary=B-7x";

QByteArray filePart(const QByteArray &content)
{
    return "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + content;
}

struct Read {
    QString outcome;  // the file name, or "error: ..."
    QByteArray content;
};

Read readInSlices(const QByteArray &body, const QList<qsizetype> &cuts)
{
    Read read;
    MultipartReader reader(contentType, [&read](QByteArrayView bytes) { read.content += bytes; });
    qsizetype from = 0;
    for (qsizetype cut : cuts + QList<qsizetype>{body.size()}) {
        reader.feed(QByteArrayView(body).sliced(from, cut - from));
        from = cut;
    }
    const auto filename = reader.finish();
    read.outcome = filename.ok() ? QString::fromUtf8(filename.value()) : QStringLiteral("error: ") + filename.error();
    return read;
}

}  // namespace

class TestExchangeMultipart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameInAnySlices_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("outcome");
        QTest::addColumn<QByteArray>("content");
        const QByteArray end = "\r\n--B-7x--\r\n";
        QTest::newRow("one file part") << "--B-7x\r\n" + filePart("hello") + end << QByteArray("a.bin") << QByteArray("hello");
        QTest::newRow("near misses of the delimiter")
            << "--B-7x\r\n" + filePart("\r\n--B-7\r\r\n-\r\n--B-7y\r") + end << QByteArray("a.bin") << QByteArray("\r\n--B-7\r\r\n-\r\n--B-7y\r");
        QTest::newRow("empty file") << "--B-7x\r\n" + filePart("") + end << QByteArray("a.bin") << QByteArray();
        QTest::newRow("preamble and a part before")
            << "pre\r\n-\r\n--B-7x\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nxx\r\n--B-7x\r\n" + filePart("y") + end
            << QByteArray("a.bin") << QByteArray("y");
        QTest::newRow("nothing after the file part") << "--B-7x\r\n" + filePart("z\r\n") + "\r\n--B-7x" << QByteArray("a.bin")
                                                     << QByteArray("z\r\n");
        QTest::newRow("headers run into the delimiter")
            << QByteArray("--B-7x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n--B-7x--")
            << QByteArray("error: a part's headers are not closed or too long") << QByteArray();
        QTest::newRow("no file name") << "--B-7x\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nq" + end
                                      << QByteArray("error: the file part has no file name") << QByteArray();
        QTest::newRow("part not closed") << "--B-7x\r\n" + filePart("open") << QByteArray("error: a part is not closed") << QByteArray("open");
        QTest::newRow("no file part") << "--B-7x\r\n\r\nx" + end << QByteArray("error: no part named \"file\"") << QByteArray();
        QTest::newRow("malformed delimiter") << "--B-7x!\r\n" + filePart("m") + end << QByteArray("error: malformed delimiter")
                                             << QByteArray();
        QTest::newRow("no delimiter") << QByteArray("--B-7\r\n") << QByteArray("error: no part") << QByteArray();
        QTest::newRow("too many parts") << "--B-7x" + QByteArray("\r\n\r\n\r\n--B-7x").repeated(17) + "\r\n" + filePart("t") + end
                                        << QByteArray("error: more than 16 parts") << QByteArray();
    }

    void sameInAnySlices()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, outcome);
        QFETCH(QByteArray, content);
        QList<qsizetype> bytewise;
        for (qsizetype i = 1; i < body.size(); ++i)
            bytewise.append(i);
        QList<QList<qsizetype>> slicings{{}, bytewise};
        for (qsizetype i = 1; i < body.size(); ++i)
            slicings.append(QList<qsizetype>{i});
        for (const auto &cuts : slicings) {
            const Read read = readInSlices(body, cuts);
            const QString where = QStringLiteral("cut at %1").arg(cuts.size() == 1 ? QString::number(cuts[0]) : QStringLiteral("every byte"));
            QVERIFY2(read.outcome.toUtf8() == outcome, qPrintable(where + QStringLiteral(": ") + read.outcome));
            if (!outcome.startsWith("error"))
                QVERIFY2(read.content == content, qPrintable(where));
        }
        // Read whole, the content is found where it lies in the body.
        const auto whole = fileFromMultipart(contentType, body);
        QCOMPARE(whole.ok(), !outcome.startsWith("error"));
        if (whole.ok())
            QCOMPARE(whole.value().content.toByteArray(), content);
    }

    // Headers past their limit are told only once the part is closed, as when read whole.
    void longHeadersRefused()
    {
        const QByteArray longHeader = "--B-7x\r\nX-Long: " + QByteArray(20 * 1024, 'h');
        QCOMPARE(readInSlices(longHeader, {100, 17'000}).outcome, QStringLiteral("error: a part is not closed"));
        QCOMPARE(readInSlices(longHeader + "\r\n\r\nx\r\n--B-7x--", {100, 17'000}).outcome,
                 QStringLiteral("error: a part's headers are not closed or too long"));
    }
};

QUENNEL_TEST_MAIN(TestExchangeMultipart)
#include "test_exchange_multipart.moc"
