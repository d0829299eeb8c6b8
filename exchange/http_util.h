#pragma once

#include "exchange/http/http_answer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QUrlQuery>

// The statuses the exchange answers with.
enum class HttpStatus : int {
    Ok = 200,
    NoContent = 204,
    Found = 302,
    BadRequest = 400,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    MethodNotAllowed = 405,
    PayloadTooLarge = 413,
    TooManyRequests = 429,
    InternalServerError = 500,
    ServiceUnavailable = 503,
};

// The fields of an application/x-www-form-urlencoded body.
QUrlQuery formFields(const QByteArray &body);
HttpAnswer textResponse(QByteArrayView text, HttpStatus status);
HttpAnswer jsonResponse(const QJsonObject &object, HttpStatus status = HttpStatus::Ok);
// The store's database failed: no answer about what it holds. nginx asks another
// instance; a client tries again rather than take it for "not found".
HttpAnswer storeUnavailable();
