/*
 * Takes the browser's redirect on a loopback port and hands it to the sign-in whose state it
 * carries. bind makes the listener, await queues a state with its callback, handleRequest matches
 * requests against that queue, and close fails whatever still waits. A matched request stays
 * unanswered until its receiver calls BrowserRedirect::answer.
 */
#include "sharing/loopback_listener.h"

#include <QHttpServerRequest>
#include <QTcpServer>
#include <QUrlQuery>

namespace {

const QByteArray successPage =
    "<html><body><h3>Authentication complete! You can close this window.</h3></body></html>";
const QByteArray failurePage =
    "<html><body><h3>Authentication failed. Please close this window and try again.</h3></body></html>";

}  // namespace

BrowserRedirect::BrowserRedirect(QUrl url, QHttpServerResponder &&responder, QTcpSocket *socket, LoopbackListener *listener)
    : url_(std::move(url)), responder_(std::move(responder)), socket_(socket), listener_(listener)
{
}

void BrowserRedirect::answer(bool ok)
{
    // The exchange comes first, so a call that finds the socket gone still uses up the one answer.
    if (std::exchange(answered_, true) || !socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    responder_.write(ok ? successPage : failurePage,
                     {{"Content-Type", "text/html; charset=utf-8"}, {"Connection", "close"}});
    // Out now, so the page is not lost when the listener and its connections go.
    socket_->flush();
    socket_->disconnectFromHost();
}

Result<LoopbackListener *> LoopbackListener::bind(quint16 port, QObject *parent)
{
    auto *listener = new LoopbackListener(parent);
    auto *tcp = new QTcpServer(listener);
    if (!tcp->listen(QHostAddress::LocalHost, port)) {
        // The message is copied before the delete, which takes the child tcp server with it.
        const QString message = tcp->errorString();
        delete listener;
        return Result<LoopbackListener *>::failure(message);
    }
    // Qualified, because the static bind of this class hides the inherited one.
    listener->QAbstractHttpServer::bind(tcp);
    return listener;
}

void LoopbackListener::await(const QByteArray &state, RedirectCallback got)
{
    waiting_.push_back({state, std::move(got)});
}

void LoopbackListener::close(const QString &message)
{
    // A callback below that calls close again returns here.
    if (!std::exchange(listening_, false))
        return;
    for (QTcpServer *tcp : servers())
        tcp->close();
    deleteLater();
    // The list is emptied before the callbacks run, so one that calls await does not change the
    // list being walked.
    for (Waiting &waiting : std::exchange(waiting_, {}))
        waiting.got(Result<std::shared_ptr<BrowserRedirect>>::failure(message));
}

bool LoopbackListener::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QUrlQuery query = request.query();
    // A browser's side request, such as one for /favicon.ico, ends here and leaves the waiting
    // sign-ins alone.
    if (!listening_ || (!query.hasQueryItem(QStringLiteral("code")) && !query.hasQueryItem(QStringLiteral("error")))) {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    // Shared, so that the receiver can keep the request after this handler returns.
    auto redirect = std::make_shared<BrowserRedirect>(request.url(), makeResponder(request, socket), socket, this);
    const QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
    const auto match = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&state](const Waiting &w) { return !state.isEmpty() && w.state == state; });
    if (match != waiting_.end()) {
        // Taken out of the list before the call: the callback may call await or close, which
        // change waiting_, and the same state cannot match twice.
        RedirectCallback got = std::move(match->got);
        waiting_.erase(match);
        got(redirect);
        return true;
    }
    // Not the answer to a sign-in of ours: a forged or replayed redirect.
    redirect->answer(false);
    if (!waiting_.empty())
        close(QStringLiteral("Authorization failed: state mismatch"));
    // True on every path, as the base class turns to missingHandler for requests reported
    // unhandled.
    return true;
}

void LoopbackListener::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
