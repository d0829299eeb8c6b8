// Times asset uploads of 32 MiB shaped to slow a multipart reader down, against a
// running exchange server, from the first byte sent to the answer's status line.
// Usage: exchange-multipart DATA_DIR BASE_URL SERVER_ID (a deck of the account "bench")
// Prints one line per shape, then "multipart_32mb_ms" with the slowest.

#include "exchange/exchange_limits.h"
#include "exchange/identity/sessions.h"
#include "exchange/store/database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>

namespace {

const QByteArray boundary = "bench-boundary.4Rk";

// As many whole copies as fit, so the result may fall short of `size`: a unit of 3 bytes and a
// size of 10 give 9 bytes.
QByteArray repeated(const QByteArray &unit, qint64 size) { return unit.repeated(int(size / unit.size())); }

// A file part without the delimiters around it: the leading line break ends the delimiter line
// before it, and the caller adds the line break and delimiter after it. The name is 32 digits, a
// dash and "shape.bin".
QByteArray filePart(const QByteArray &bytes)
{
    return "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + QByteArray(31, '0')
        + "1-shape.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
}

// Milliseconds until the status line of the answer, or -1.
qint64 timeUpload(const QUrl &base, qint64 serverId, const QByteArray &token, const QByteArray &body, int &status)
{
    QTcpSocket socket;
    socket.connectToHost(base.host(), quint16(base.port()));
    if (!socket.waitForConnected(10000))
        return -1;
    const QByteArray head = "POST /api/decks/" + QByteArray::number(serverId) + "/assets HTTP/1.1\r\nHost: "
        + base.authority().toLatin1() + "\r\nAuthorization: Bearer " + token
        + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    QElapsedTimer timer;
    timer.start();
    socket.write(head);
    socket.write(body);
    QByteArray answer;
    // write() only queues the bytes; these waits send them. Reading after each wait lets an answer
    // that comes before the whole body is sent end the loop. Once all is sent, a minute of silence
    // counts as no answer.
    while (!answer.contains("\r\n")) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(100);
        else if (!socket.waitForReadyRead(60000))
            return -1;
        answer += socket.readAll();
    }
    const qint64 elapsed = timer.elapsed();
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
    status = answer.mid(9, 3).toInt();
    return elapsed;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: exchange-multipart DATA_DIR BASE_URL SERVER_ID\n");
        return 2;
    }
    auto db = openDatabase(args[1]);
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    // The session is written straight into the database under DATA_DIR, so that must be the folder
    // of the server being timed.
    const QByteArray token = Sessions(db.value()).issue(QStringLiteral("bench"), QDateTime::currentSecsSinceEpoch());
    const QUrl base(args[2]);
    const qint64 serverId = args[3].toLongLong();

    const qint64 size = limits::assetBytes;
    const QByteArray delimiter = "--" + boundary;
    // Continues a body that ends in a delimiter: one small file, then the closing delimiter.
    const QByteArray file = filePart("bytes") + "\r\n" + delimiter + "--\r\n";
    // Each shape strains another step of the parsing. A unit of empty_parts is 26 bytes, which
    // makes about 1.29 million parts in 32 MiB. The near misses match the delimiter up to its last
    // character, and the preamble repeats its first three bytes. The quotes keep opening and
    // closing inside one huge header. plain_file is the ordinary upload to compare with; it and
    // the near misses leave 1024 bytes for the part's headers.
    const QList<std::pair<const char *, QByteArray>> shapes{
        {"empty_parts", delimiter + repeated("\r\n\r\n\r\n" + delimiter, size) + file},
        {"parts_with_a_header", delimiter + repeated("\r\nX-Part: 1\r\n\r\n\r\n" + delimiter, size) + file},
        {"near_miss_delimiters", delimiter + filePart(repeated("\r\n" + delimiter.chopped(1) + '!', size - 1024)) + "\r\n"
                                     + delimiter + "--"},
        {"long_preamble", repeated("\r\n-", size) + "\r\n" + delimiter + file},
        {"quotes_in_a_header", delimiter + "\r\nContent-Disposition: form-data; name=\"" + repeated("\" ", size / 2)
                                   + QByteArray(size / 2, ' ') + "\r\n\r\nx\r\n" + delimiter + "--"},
        {"plain_file", delimiter + filePart(QByteArray(size - 1024, 'x')) + "\r\n" + delimiter + "--"},
    };
    qint64 worst = 0;
    for (const auto &[name, body] : shapes) {
        int status = 0;
        const qint64 ms = timeUpload(base, serverId, token, body, status);
        if (ms < 0) {
            std::fprintf(stderr, "no answer to the upload %s\n", name);
            return 1;
        }
        // The status is only shown: a refused upload is timed like an accepted one and still
        // counts for the slowest.
        std::fprintf(stderr, "multipart %s: %lld ms, status %d\n", name, qlonglong(ms), status);
        worst = qMax(worst, ms);
    }
    std::printf("multipart_32mb_ms %lld\n", qlonglong(worst));
    return 0;
}
