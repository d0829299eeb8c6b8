#pragma once

// A loopback port for a server a test starts with a fixed port (nginx, PostgreSQL).
// A port probed free in the kernel's ephemeral range can be taken by any outgoing
// connection of a test running beside it before the server binds it, so the port
// is drawn from below that range, where only explicit listeners go.

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

inline quint16 freeLoopbackPort()
{
    quint16 ephemeralStart = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const auto first = range.readAll().simplified().split(' ').value(0).toUInt();
        if (first > 12000 && first <= 65535)
            ephemeralStart = quint16(first);
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, int(ephemeralStart)));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
