#pragma once

#include "core/records/result.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>
#include <utility>

class QHttpMultiPart;
class QNetworkAccessManager;
class QObject;

// One HTTP request of the client and its whole answer.

struct HttpAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHttpMultiPart *multipart = nullptr;  // sent instead of body when set; the request takes it over
    qint64 maxAnswerBytes = 64 * 1024 * 1024;
    // The whole exchange, however steadily data trickles in; 0: deadlineFor(maxAnswerBytes).
    int deadlineMs = 0;
};

// The answer, or what kept it from arriving; an answer over the size cap is told apart
// so that a caller can skip it and go on.
struct HttpResult : Result<HttpAnswer> {
    HttpResult(Result<HttpAnswer> result, bool tooLarge = false) : Result(std::move(result)), tooLarge(tooLarge) {}
    bool tooLarge = false;
};

// Time enough for an answer of that size at 128 KiB/s, after a minute for the server to begin.
int deadlineFor(qint64 maxAnswerBytes);

// Sends the request; `done` gets the answer, whatever its status, or what kept an
// answer from arriving (no connection, no data for a minute, a cut, oversized or
// late answer). Redirects are not followed. Nothing is called once `context` is gone,
// and the request is then abandoned.
void sendHttp(QNetworkAccessManager &network, HttpRequest request, QObject *context,
              std::function<void(HttpResult)> done);

// Credentials (tokens, client secrets) go over https, or over plain http only to this machine.
bool mayCarryCredentials(const QUrl &url);
QString credentialsRefusal(const QUrl &url);

// Runs `call` on the context's thread after the current event has been handled:
// callers get answers the same way whether or not a request was needed.
void later(QObject *context, std::function<void()> call);
