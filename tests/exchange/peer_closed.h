#pragma once

#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Whether the server has closed its end, seen by the kernel whether or not the client reads.
inline bool peerClosed(const QTcpSocket &socket)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return true;
    return info.tcpi_state != TCP_ESTABLISHED;
}
