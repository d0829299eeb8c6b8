#pragma once

#include "core/records/result.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class LoopbackListener;

// The browser's request to the redirect address, held unanswered while the sign-in
// goes on, so that the page the browser shows tells how the whole sign-in ended.
class BrowserRedirect {
public:
    BrowserRedirect(QUrl url, QHttpServerResponder &&responder, QTcpSocket *socket, LoopbackListener *listener);

    const QUrl &url() const { return url_; }
    LoopbackListener *listener() const { return listener_; }
    // Sends the success or failure page and closes the connection; later calls do nothing.
    void answer(bool ok);

private:
    QUrl url_;
    QHttpServerResponder responder_;
    QPointer<QTcpSocket> socket_;  // the browser may have gone
    QPointer<LoopbackListener> listener_;
    bool answered_ = false;
};

// The HTTP listener on 127.0.0.1 that the browser comes back to. Sign-ins wait on it
// for the redirect that carries their own state; any other request gets 404.
class LoopbackListener : public QAbstractHttpServer {
public:
    using RedirectCallback = std::function<void(Result<std::shared_ptr<BrowserRedirect>>)>;

    // A listener bound to 127.0.0.1:port, or the platform's message.
    static Result<LoopbackListener *> bind(quint16 port, QObject *parent);

    // Hands `got` the first redirect with "code" or "error" whose "state" is this one.
    void await(const QByteArray &state, RedirectCallback got);
    bool isListening() const { return listening_; }
    // Frees the port at once and fails every sign-in still waiting with the message.
    // The object goes later, so this may be called from inside its own callbacks.
    void close(const QString &message = QStringLiteral("Authentication server closed unexpectedly."));

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    explicit LoopbackListener(QObject *parent) : QAbstractHttpServer(parent) {}

    struct Waiting {
        QByteArray state;
        RedirectCallback got;
    };
    std::vector<Waiting> waiting_;
    bool listening_ = true;
};
