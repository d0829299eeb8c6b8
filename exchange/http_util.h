#pragma once

#include <QByteArray>
#include <QHttpServerResponse>
#include <QUrlQuery>

class QHttpServerRequest;

// A request header by name, ignoring case; empty when absent.
QByteArray headerValue(const QHttpServerRequest &request, QByteArrayView name);
// The fields of an application/x-www-form-urlencoded body.
QUrlQuery formFields(const QByteArray &body);
QHttpServerResponse textResponse(const char *text, QHttpServerResponse::StatusCode status);
// The store's database failed: no answer about what it holds. nginx asks another
// instance; a client tries again rather than take it for "not found".
QHttpServerResponse storeUnavailable();
