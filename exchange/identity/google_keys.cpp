/*
 * Answers key requests from a set held in memory and downloads a new one when the wanted key is
 * not in it. withKeys() either answers at once from keys_ or queues the callback in waiting_,
 * which the end of a fetch empties. A failed fetch leaves keys_ as it was, so older keys go on
 * working.
 */
#include "exchange/identity/google_keys.h"

#include <QNetworkReply>

#include <cstdio>

GoogleKeys::GoogleKeys(QUrl jwksUrl, QObject *parent) : KeySource(parent), url_(std::move(jwksUrl))
{
    network_.setTransferTimeout(10'000);
    fetch();
}

void GoogleKeys::withKeys(const QByteArray &kid, std::function<void(const KeySet &)> use)
{
    const bool known = !keys_.isEmpty() && (kid.isEmpty() || keys_.contains(kid));
    const bool mayFetch = !sinceFetch_.isValid() || sinceFetch_.hasExpired(60'000);
    if (known || (!fetching_ && !mayFetch)) {
        use(keys_);
        return;
    }
    waiting_.push_back(std::move(use));
    if (!fetching_)
        fetch();
}

void GoogleKeys::fetch()
{
    fetching_ = true;
    sinceFetch_.start();
    QNetworkReply *reply = network_.get(QNetworkRequest(url_));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        fetching_ = false;
        const QByteArray body = reply->read(1024 * 1024);
        KeySet keys = reply->error() == QNetworkReply::NoError ? keySetFromJwks(body) : KeySet();
        if (keys.isEmpty())
            std::fprintf(stderr, "quennel-exchange: no signing keys from %s\n", qPrintable(url_.toString()));
        else
            keys_ = std::move(keys);
        // The queue is emptied first, so a callback that calls withKeys() again adds to a fresh
        // one.
        for (auto &use : std::exchange(waiting_, {}))
            use(keys_);
    });
}
