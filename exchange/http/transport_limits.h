#pragma once

#include <QtGlobal>

// How many connections the server holds, and how quickly their clients must go.
struct TransportLimits {
    int connections = 16'384;
    int connectionsPerAddress = 256;
    // A head or a body must bring at least minBytesPerSecond over every window, and an
    // answer be read as fast; otherwise the connection closes.
    int rateWindowMs = 10'000;
    qint64 minBytesPerSecond = 1024;
    // With no request arriving after an answer.
    int idleTimeoutMs = 60'000;
    qint64 headerBytes = 64 * 1024;
};
