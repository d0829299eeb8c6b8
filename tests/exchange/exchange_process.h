#pragma once

// The exchange server as a real process on loopback, for tests that speak raw HTTP to it.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>
#include <optional>

// A server process with these arguments, once it listens; its address goes to `base`.
// `program` runs it through another program (a shell that lowers its limits, say).
inline std::unique_ptr<QProcess> launchExchange(const QStringList &arguments, QString &base,
                                                const QString &program = QStringLiteral(EXCHANGE_SERVER))
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    if (!process->waitForStarted())
        return nullptr;
    QDeadlineTimer deadline(10000);
    while (!process->canReadLine() && !deadline.hasExpired() && process->state() == QProcess::Running)
        process->waitForReadyRead(100);
    const auto match = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)$"))
                           .match(QString::fromUtf8(process->readLine().trimmed()));
    if (!match.hasMatch())
        return nullptr;
    base = match.captured(1);
    return process;
}

// One answer read off a raw connection: status line and headers, then a body of Content-Length bytes.
struct RawAnswer {
    QByteArray head;
    QByteArray body;
    int status() const { return head.mid(9, 3).toInt(); }
};

inline std::optional<RawAnswer> readAnswer(QTcpSocket &socket, QByteArray &pending, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    auto fill = [&] {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        pending += socket.readAll();
        return true;
    };
    qsizetype end;
    while ((end = pending.indexOf("\r\n\r\n")) < 0) {
        if (!fill())
            return std::nullopt;
    }
    RawAnswer answer{pending.left(end + 2), {}};
    static const QRegularExpression lengthHeader(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const auto match = lengthHeader.match(QString::fromLatin1(answer.head));
    if (!match.hasMatch())
        return std::nullopt;
    const qsizetype length = match.captured(1).toLongLong();
    pending.remove(0, end + 4);
    while (pending.size() < length) {
        if (!fill())
            return std::nullopt;
    }
    answer.body = pending.left(length);
    pending.remove(0, length);
    return answer;
}
