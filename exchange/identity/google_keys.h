#pragma once

#include "exchange/identity/key_source.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QUrl>

#include <vector>

// The identity provider's published key set (JWKS), fetched from its address at
// start and again when a token names a key not seen yet, at most once a minute.
class GoogleKeys : public KeySource {
public:
    explicit GoogleKeys(QUrl jwksUrl, QObject *parent = nullptr);
    void withKeys(const QByteArray &kid, std::function<void(const KeySet &)> use) override;

private:
    void fetch();

    QUrl url_;
    QNetworkAccessManager network_;
    KeySet keys_;
    QElapsedTimer sinceFetch_;
    bool fetching_ = false;
    std::vector<std::function<void(const KeySet &)>> waiting_;
};
