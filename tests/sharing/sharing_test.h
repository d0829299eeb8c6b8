#pragma once

// What the sharing tests stand on: the real exchange server process with its
// development identity provider, a browser played over HTTP, a small HTTP server
// for answers the real one never gives, and a stored deck with asset files.

#include "core/records/deck.h"
#include "core/storage/save_n_load.h"
#include "core/tree/tree.h"
#include "sharing/exchange_client.h"
#include "sharing/oauth_config.h"
#include "support/quennel_test.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>

#include <csignal>

inline QByteArray randomClientSecret() { return QByteArray::number(QRandomGenerator::system()->generate64(), 36); }

// quennel-exchange on a free loopback port, with a client secret of this run (servers
// sharing a database share theirs).
class ExchangeProcess {
public:
    explicit ExchangeProcess(QByteArray secret = randomClientSecret()) : secret_(std::move(secret)) {}
    ~ExchangeProcess() { stop(); }

    // Later arguments win over the defaults (a --listen of its own, say); with a
    // --database there is no data folder.
    bool start(const QStringList &moreArguments = {})
    {
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--dev-identity")};
        if (!moreArguments.contains(QStringLiteral("--database")))
            arguments += {QStringLiteral("--data-dir"), dataDir_.path()};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUENNEL_DEV_CLIENT_SECRET"), QString::fromLatin1(secret_));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(EXCHANGE_SERVER), arguments + moreArguments);
        if (!QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10000))
            return false;
        const auto match = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)$"))
                               .match(QString::fromUtf8(process_.readLine().trimmed()));
        base_ = match.captured(1);
        return match.hasMatch();
    }

    // Whether the server shut down cleanly; in the sanitizer build a report makes it exit otherwise.
    bool stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                return false;
        }
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

    // Stops it where it is (SIGSTOP): connections are still taken, nothing answered.
    void freeze() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    // As a crash or the kernel would end it: SIGKILL, nothing flushed.
    void kill()
    {
        process_.kill();
        process_.waitForFinished();
    }

    QString base() const { return base_; }
    QByteArray secret() const { return secret_; }

    // The program's settings for this server, or for the proxy in front of it, read as the program reads them.
    OAuthConfig config(const QString &through = {}) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUENNEL_EXCHANGE_URL"), through.isEmpty() ? base_ : through);
        environment.insert(QStringLiteral("QUENNEL_OAUTH_CLIENT_SECRET"), QString::fromLatin1(secret_));
        return OAuthConfig::load(environment, QString()).value();
    }

private:
    QTemporaryDir dataDir_;
    QProcess process_;
    QByteArray secret_;
    QString base_;
};

// The user's browser: shows the provider's page, presses its button and follows the
// redirect back to the program's listener, all asynchronously.
class Browser : public QObject {
public:
    explicit Browser(QNetworkAccessManager &network) : network_(network) {}

    std::function<bool(const QUrl &)> launcher()
    {
        return [this](const QUrl &url) { return open(url); };
    }

    bool refuse = false;       // cannot be opened
    bool askForIcon = false;   // asks the listener for an icon before the sign-in
    std::function<QUrl(const QUrl &)> changeRedirect;  // applied to the provider's redirect before it is followed

    QList<QUrl> opened;
    int iconStatus = -1;
    QByteArray iconBody;
    bool pageEnded = false;  // the listener answered the redirect, or closed the connection
    int pageStatus = -1;     // 0 when the connection closed without an answer
    QByteArray page;

private:
    bool open(const QUrl &url)
    {
        opened.append(url);
        if (refuse)
            return false;
        if (!askForIcon) {
            showPage(url);
            return true;
        }
        const QUrl redirect(QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        get(redirect.resolved(QUrl(QStringLiteral("/favicon.ico"))), [this, url](QNetworkReply *reply) {
            iconStatus = status(reply);
            iconBody = reply->readAll();
            showPage(url);
        });
        return true;
    }

    void showPage(const QUrl &url)
    {
        get(url, [this, url](QNetworkReply *reply) {
            QUrlQuery form;
            static const QRegularExpression input(QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
            for (const auto &m : input.globalMatch(QString::fromUtf8(reply->readAll())))
                form.addQueryItem(m.captured(1), QString::fromLatin1(QUrl::toPercentEncoding(unescaped(m.captured(2)))));
            QNetworkRequest approve(url.adjusted(QUrl::RemoveQuery));
            approve.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            approve.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
            whenDone(network_.post(approve, form.toString(QUrl::FullyEncoded).toUtf8()), [this](QNetworkReply *redirect) {
                QUrl target(QString::fromUtf8(redirect->rawHeader("Location")));
                if (changeRedirect)
                    target = changeRedirect(target);
                get(target, [this](QNetworkReply *answer) {
                    pageStatus = status(answer);
                    page = answer->readAll();
                    pageEnded = true;
                });
            });
        });
    }

    static QString unescaped(QString text)
    {
        return text.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }

    static int status(QNetworkReply *reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void get(const QUrl &url, std::function<void(QNetworkReply *)> then)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        whenDone(network_.get(request), std::move(then));
    }

    void whenDone(QNetworkReply *reply, std::function<void(QNetworkReply *)> then)
    {
        connect(reply, &QNetworkReply::finished, this, [reply, then = std::move(then)] {
            reply->deleteLater();
            then(reply);
        });
    }

    QNetworkAccessManager &network_;
};

// A stand-in server on a free loopback port: records every request and answers
// with what the test gives it.
class FakeServer : public QAbstractHttpServer {
public:
    struct Request {
        QByteArray method;
        QString path;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QString query = {};
    };
    struct Answer {
        int status = 404;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool dropConnection = false;
    };

    FakeServer()
    {
        auto *tcp = new QTcpServer(this);
        tcp->listen(QHostAddress::LocalHost, 0);
        bind(tcp);
        base = QStringLiteral("http://127.0.0.1:%1").arg(tcp->serverPort());
    }

    std::function<Answer(const Request &)> answer;
    QList<Request> requests;
    QString base;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        Request recorded{request.method() == QHttpServerRequest::Method::Post ? "POST" : "GET", request.url().path(), {},
                         request.body(), request.url().query()};
        for (const auto &[name, value] : request.headers())
            recorded.headers.insert(name.toLower(), value);
        requests.append(recorded);
        const Answer reply = answer ? answer(recorded) : Answer{};
        if (reply.dropConnection) {
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
            return true;
        }
        makeResponder(request, socket)
            .write(reply.body, {{"Content-Type", reply.contentType}}, QHttpServerResponder::StatusCode(reply.status));
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}
};

// What a call of the client gave its callback, once it has.
template<class T>
struct Outcome {
    std::optional<Result<T>> result;
    ExchangeClient::Callback<T> callback()
    {
        return [this](Result<T> r) { result = std::move(r); };
    }
};

inline QString assetKey(int n) { return QString::number(n).rightJustified(32, QLatin1Char('0')); }

// A collection in its own folder, with the tree read from it.
struct Collection {
    explicit Collection(const QString &folder) : store(folder), tree(store, clock) { tree.init(); }

    // A top-level deck with one card per asset; the asset files are stored before it returns.
    Item addDeck(const QString &name, const QList<std::pair<QString, QByteArray>> &assets, const QString &sourceFolder)
    {
        tree.addDeck(Deck(name));
        const Item top = tree.tree->list->back();
        for (qsizetype i = 0; i < assets.size(); ++i) {
            const QString key = assetKey(int(i) + 1);
            const QString source = sourceFolder + QLatin1Char('/') + assets[i].first;
            writeFile(source, assets[i].second);
            tree.tryAddCard(QNCard("<img src=\"!!!!!" + key.toLatin1() + "!!!!!\">", "back"), top.uniqueId(), {source}, {key});
        }
        store.writer().waitForIdle();
        return top;
    }

    ManualClock clock;
    SaveNLoad store;
    TreeManager tree;
};

inline const QByteArray successPage = "<html><body><h3>Authentication complete! You can close this window.</h3></body></html>";
inline const QByteArray failurePage =
    "<html><body><h3>Authentication failed. Please close this window and try again.</h3></body></html>";
