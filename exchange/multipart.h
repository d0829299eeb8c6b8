#pragma once

#include "core/records/result.h"

#include <QByteArray>

#include <functional>
#include <optional>

struct FilePart {
    QByteArray filename;  // as sent, not yet checked
    QByteArrayView content;  // within the body: no copy of a large upload
};

// The part named "file" of a multipart/form-data body, given the request's Content-Type.
// Read in one pass, whatever the body's shape.
Result<FilePart> fileFromMultipart(QByteArrayView contentType, const QByteArray &body);

// Reads a multipart/form-data body as it arrives, in slices cut anywhere, and hands on
// the content of its part "file" as it goes. It holds at most a delimiter's length and
// one part's headers, whatever the body's size; it reads as fileFromMultipart does.
class MultipartReader {
public:
    MultipartReader(QByteArrayView contentType, std::function<void(QByteArrayView)> content);

    void feed(QByteArrayView data);
    // Whether the outcome is known; what follows is then ignored.
    bool decided() const { return outcome_.has_value(); }
    // Once the body has ended: the file part's name as sent, or why there is none.
    Result<QByteArray> finish();
    // Where the file's content began in the body, and its size, once read.
    qint64 contentStart() const { return contentStart_; }
    qint64 contentSize() const { return contentSize_; }

private:
    enum class Mode { Preamble, AfterDelimiter, Part };
    enum class PartMode { Headers, File, Skip };

    void scan(QByteArrayView &data);
    void partBytes(QByteArrayView bytes);
    void separatorFound();
    void afterDelimiter(QByteArrayView &data, bool ended);
    void fail(const QString &why);

    std::function<void(QByteArrayView)> content_;
    QByteArray separator_;  // "\r\n--boundary"
    Mode mode_ = Mode::Preamble;
    PartMode partMode_ = PartMode::Headers;
    QByteArray pending_;  // a start of the separator, not yet told from content
    QByteArray headers_;  // of the part being read
    QByteArray rest_;     // the bytes after a delimiter
    QByteArray filename_;
    QString partError_;   // told once the part is known to be closed
    int parts_ = 0;
    qint64 offset_ = -2;  // in the body; the reading starts on a "\r\n" before it
    qint64 contentStart_ = -1;
    qint64 contentSize_ = 0;
    std::optional<Result<QByteArray>> outcome_;
};
