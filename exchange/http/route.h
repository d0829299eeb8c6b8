#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <variant>

// What a request asks for, read once from its method and target. Handlers switch on
// the alternative; nothing else looks at the path again.
namespace route {
struct SignIn {
    bool operator==(const SignIn &) const = default;
};
struct SignOut {
    bool operator==(const SignOut &) const = default;
};
struct Publish {
    bool operator==(const Publish &) const = default;
};
struct Search {
    bool operator==(const Search &) const = default;
};
struct FetchDeck {
    qint64 serverId = 0;
    bool operator==(const FetchDeck &) const = default;
};
struct ListAssets {
    qint64 serverId = 0;
    bool operator==(const ListAssets &) const = default;
};
struct UploadAsset {
    qint64 serverId = 0;
    bool operator==(const UploadAsset &) const = default;
};
struct DownloadAsset {
    qint64 serverId = 0;
    qint64 assetId = 0;
    bool operator==(const DownloadAsset &) const = default;
};
// The development identity provider's pages; answered only when it runs.
struct DevAuthorize {
    bool approved = false;  // the form posted back, rather than the page asked for
    bool operator==(const DevAuthorize &) const = default;
};
struct DevToken {
    bool operator==(const DevToken &) const = default;
};
struct DevKeys {
    bool operator==(const DevKeys &) const = default;
};
struct NotFound {
    bool operator==(const NotFound &) const = default;
};
// A known path asked with a method it does not take.
struct MethodNotAllowed {
    bool operator==(const MethodNotAllowed &) const = default;
};
// The target is not a path at all.
struct BadTarget {
    bool operator==(const BadTarget &) const = default;
};
}  // namespace route

using Route = std::variant<route::SignIn, route::SignOut, route::Publish, route::Search, route::FetchDeck, route::ListAssets,
                           route::UploadAsset, route::DownloadAsset, route::DevAuthorize, route::DevToken, route::DevKeys,
                           route::NotFound, route::MethodNotAllowed, route::BadTarget>;

// `target` is the request line's target, query included.
Route parseRoute(QByteArrayView method, QByteArrayView target);

// The largest body the route takes; anything larger is refused before it is read.
qint64 bodyLimit(const Route &route);

// The path of a target, without its query.
QByteArrayView targetPath(QByteArrayView target);
QByteArrayView targetQuery(QByteArrayView target);
