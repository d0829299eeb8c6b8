/*
 * Turns a method and target into one Route. parseRoute() cuts the query off, tries the fixed
 * paths, then splits the path into segments and reads the deck and asset numbers from them. An
 * unknown path gives NotFound whatever the method, while a known one with the wrong method gives
 * MethodNotAllowed. bodyLimit() maps the finished route to its size cap.
 */
#include "exchange/http/route.h"

#include "exchange/exchange_limits.h"

#include <array>
#include <optional>

namespace {

// A positive decimal number as it appears in a path, or nothing.
std::optional<qint64> number(QByteArrayView text)
{
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits a qint64, so the sum below
    // cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional(value) : std::nullopt;
}

// The path's segments after the leading slash; at most `most`, or nothing when there are more.
template<int most>
std::optional<std::array<QByteArrayView, most>> segments(QByteArrayView path, int &count)
{
    std::array<QByteArrayView, most> parts;
    count = 0;
    qsizetype from = 1;
    // The `<=` makes a trailing slash count as an empty last segment: "/api/decks/" gives api,
    // decks and an empty text, which number() refuses, so it is not taken for Publish.
    while (from <= path.size()) {
        // One segment too many refuses the whole path rather than being dropped: with five,
        // /api/decks/7/assets/9/x is not found.
        if (count == most)
            return std::nullopt;
        qsizetype end = path.indexOf('/', from);
        if (end < 0)
            end = path.size();
        parts[count++] = path.sliced(from, end - from);
        from = end + 1;
    }
    return parts;
}

Route allowing(bool allowed, Route route) { return allowed ? route : Route(route::MethodNotAllowed{}); }

}  // namespace

QByteArrayView targetPath(QByteArrayView target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.first(query);
}

QByteArrayView targetQuery(QByteArrayView target)
{
    // Only the first question mark splits: "/a?b?c" gives "b?c".
    const qsizetype query = target.indexOf('?');
    return query < 0 ? QByteArrayView() : target.sliced(query + 1);
}

Route parseRoute(QByteArrayView method, QByteArrayView target)
{
    const QByteArrayView path = targetPath(target);
    if (!path.startsWith('/'))
        return route::BadTarget{};
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (path == "/api/auth/google")
        return allowing(post, route::SignIn{});
    if (path == "/api/auth/signout")
        return allowing(post, route::SignOut{});
    // A POST here is the form coming back, so `post` doubles as the approved flag.
    if (path == "/dev/oauth/authorize")
        return allowing(get || post, route::DevAuthorize{post});
    if (path == "/dev/oauth/token")
        return allowing(post, route::DevToken{});
    if (path == "/dev/oauth/certs")
        return allowing(get, route::DevKeys{});

    int count = 0;
    const auto parts = segments<5>(path, count);
    if (!parts || count < 2 || (*parts)[0] != "api" || (*parts)[1] != "decks")
        return route::NotFound{};
    if (count == 2)
        return allowing(post, route::Publish{});
    if (count == 3 && (*parts)[2] == "search")
        return allowing(get, route::Search{});
    const auto serverId = number((*parts)[2]);
    if (!serverId)
        return route::NotFound{};
    if (count == 3)
        return allowing(get, route::FetchDeck{*serverId});
    if ((*parts)[3] != "assets")
        return route::NotFound{};
    if (count == 4) {
        if (post)
            return route::UploadAsset{*serverId};
        return allowing(get, route::ListAssets{*serverId});
    }
    const auto assetId = number((*parts)[4]);
    if (!assetId)
        return route::NotFound{};
    return allowing(get, route::DownloadAsset{*serverId, *assetId});
}

qint64 bodyLimit(const Route &route)
{
    if (std::holds_alternative<route::Publish>(route))
        return limits::deckBytes;
    if (std::holds_alternative<route::UploadAsset>(route))
        return limits::assetBytes + limits::multipartOverhead;
    return limits::smallBodyBytes;
}
