#include "http_util.h"

#include <QHttpServerRequest>

QByteArray headerValue(const QHttpServerRequest &request, QByteArrayView name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QUrlQuery formFields(const QByteArray &body)
{
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text));
}

QHttpServerResponse textResponse(const char *text, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse("text/plain; charset=utf-8", QByteArray(text), status);
}

QHttpServerResponse storeUnavailable()
{
    return textResponse("the store is unavailable; try again shortly", QHttpServerResponse::StatusCode::ServiceUnavailable);
}
