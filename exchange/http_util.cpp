/*
 * Builds the exchange's text and JSON answers and reads form bodies.
 */
#include "exchange/http_util.h"

#include <QJsonDocument>

QUrlQuery formFields(const QByteArray &body)
{
    QByteArray text = body;
    // Forms write a space as a plus, which QUrlQuery leaves alone; a literal plus arrives as %2B
    // and is not touched.
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text));
}

HttpAnswer textResponse(QByteArrayView text, HttpStatus status) { return HttpAnswer::text(int(status), text); }

HttpAnswer jsonResponse(const QJsonObject &object, HttpStatus status)
{
    return HttpAnswer::json(QJsonDocument(object).toJson(QJsonDocument::Compact), int(status));
}

HttpAnswer storeUnavailable() { return textResponse("the store is unavailable; try again shortly", HttpStatus::ServiceUnavailable); }
