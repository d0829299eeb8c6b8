#pragma once

#include "result.h"

#include <QByteArray>

struct FilePart {
    QByteArray filename;  // as sent, not yet checked
    QByteArrayView content;  // within the body: no copy of a large upload
};

// The part named "file" of a multipart/form-data body, given the request's Content-Type.
// Read in one pass, whatever the body's shape.
Result<FilePart> fileFromMultipart(QByteArrayView contentType, const QByteArray &body);
