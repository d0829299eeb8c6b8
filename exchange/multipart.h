#pragma once

#include "result.h"

#include <QByteArray>

struct FilePart {
    QByteArray filename;  // as sent, not yet checked
    QByteArray content;
};

// The part named "file" of a multipart/form-data body, given the request's Content-Type.
Result<FilePart> fileFromMultipart(QByteArrayView contentType, const QByteArray &body);
