#pragma once

#include "exchange/http/route.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <utility>

// One request as the handlers see it: its head, and its body when the route takes it whole.
struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent, query included
    Route route;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QHostAddress peer;
    // Declared by Content-Length; -1 for a chunked body.
    qint64 contentLength = 0;
    QByteArray body;

    // The first header of that name, ignoring case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    QByteArrayView path() const { return targetPath(target); }
    QByteArrayView query() const { return targetQuery(target); }
};
