/*
 * Sends one HTTP request and turns the ways it can end into at most one callback. sendHttp arms
 * guards on the reply: a deadline timer, a size check and a watch on the context. Each sets a
 * shared flag and aborts, and the finished handler reads the flags to tell which one ended the
 * transfer. The other functions decide where credentials may go and defer a call to the event
 * loop.
 */
#include "sharing/http_call.h"

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr int transferTimeoutMs = 60'000;

bool isNetworkFailure(QNetworkReply::NetworkError error)
{
    // Below 200: connection and proxy failures, where no whole answer arrived.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// The 'g' format drops trailing zeros: 1500 gives "1.5" and 60000 gives "60".
QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

}  // namespace

int deadlineFor(qint64 maxAnswerBytes)
{
    constexpr qint64 bytesPerSecond = 128 * 1024;
    // The default cap of 64 MiB gives 60000 + 512 * 1000 = 572000 ms. Dividing first keeps the
    // product within qint64, and a rest below 128 KiB adds no time. A negative cap counts as 0.
    const qint64 ms = transferTimeoutMs + std::max<qint64>(maxAnswerBytes, 0) / bytesPerSecond * 1000;
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

void sendHttp(QNetworkAccessManager &network, HttpRequest request, QObject *context,
              std::function<void(HttpResult)> done)
{
    QNetworkRequest r(request.url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setTransferTimeout(transferTimeoutMs);
    for (const auto &[name, value] : request.headers)
        r.setRawHeader(name, value);
    QNetworkReply *reply = request.multipart ? network.sendCustomRequest(r, request.method, request.multipart)
                                             : network.sendCustomRequest(r, request.method, request.body);
    // The parts are read while the request is being sent, so they must live as long as the reply,
    // which now deletes them.
    if (request.multipart)
        request.multipart->setParent(reply);

    // The handlers run after this function has returned, so they share the flags through pointers.
    auto tooLarge = std::make_shared<bool>(false);
    auto late = std::make_shared<bool>(false);
    auto abandoned = std::make_shared<bool>(false);
    const qint64 limit = request.maxAnswerBytes;
    // The transfer timeout measures only silence: a byte now and then would hold the request forever.
    const int deadline = request.deadlineMs > 0 ? request.deadlineMs : deadlineFor(limit);
    // With the reply as its context, the timer cannot fire on a reply already deleted.
    QTimer::singleShot(deadline, reply, [reply, late] {
        *late = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64 total) {
        // The total is -1 while the length is unknown, so the received count has to be checked
        // too. A declared length over the limit ends the transfer early.
        if (received > limit || total > limit) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The abort finishes the reply at once, while the context is being destroyed: nothing may reach it.
    QObject::connect(context, &QObject::destroyed, reply, [reply, abandoned] {
        *abandoned = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, tooLarge, late, abandoned, limit, deadline, done = std::move(done)] {
        using R = Result<HttpAnswer>;
        // The flags come before the reply's error, because an abort looks the same there whichever
        // guard caused it.
        if (*abandoned)
            return;
        if (*tooLarge)
            return done(HttpResult(R::failure(QStringLiteral("the answer is larger than %1 MB").arg(limit / (1024 * 1024))), true));
        if (*late)
            return done(R::failure(QStringLiteral("the answer took longer than %1 s").arg(seconds(deadline))));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A 404 also sets an error, but one above the network range, so it is passed on as an
        // answer. A connection cut in the body has a status and still fails here.
        if (!status.isValid() || isNetworkFailure(reply->error())) {
            // No guard has set its flag, so this cancellation comes from the transfer timeout.
            if (reply->error() == QNetworkReply::OperationCanceledError)
                return done(R::failure(QStringLiteral("the server did not answer within %1 s").arg(transferTimeoutMs / 1000)));
            return done(R::failure(QStringLiteral("the server did not answer (%1)").arg(reply->errorString())));
        }
        done(HttpResult(HttpAnswer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()}));
    });
}

bool mayCarryCredentials(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString credentialsRefusal(const QUrl &url)
{
    // User info, path and query are left out, so that none of them shows up in an error message.
    return QStringLiteral("sign-in data is sent only over https or to this machine, not to %1")
        .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery));
}

void later(QObject *context, std::function<void()> call)
{
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}
