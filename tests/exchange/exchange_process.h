#pragma once

// The exchange server as a child process on loopback, for the tests that talk to it.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

// A server started with these arguments, once it prints its address; the address
// (http://127.0.0.1:PORT) goes to `base`. Nothing when it does not start listening.
inline std::unique_ptr<QProcess> launchExchange(const QStringList &arguments, QString &base)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(EXCHANGE_SERVER), arguments);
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
