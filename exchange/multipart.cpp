#include "multipart.h"

#include <optional>

namespace {

using R = Result<FilePart>;

// The value of a parameter such as boundary=... or name="..." in a header value.
// Quoted values are taken as they stand: a backslash stays a backslash, so a name
// cannot hide a path separator behind an escape.
std::optional<QByteArray> parameter(QByteArrayView header, QByteArrayView name)
{
    qsizetype pos = 0;
    while (pos < header.size()) {
        qsizetype semicolon = header.indexOf(';', pos);
        if (semicolon < 0)
            semicolon = header.size();
        QByteArrayView piece = header.sliced(pos, semicolon - pos).trimmed();
        const qsizetype eq = piece.indexOf('=');
        if (eq > 0 && piece.first(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            QByteArrayView value = piece.sliced(eq + 1).trimmed();
            if (value.startsWith('"')) {
                // The closing quote is the first one that ends the parameter.
                const qsizetype open = header.indexOf('"', pos);
                for (qsizetype q = header.indexOf('"', open + 1); q >= 0; q = header.indexOf('"', q + 1)) {
                    const QByteArrayView after = header.sliced(q + 1).trimmed();
                    if (after.isEmpty() || after.startsWith(';'))
                        return header.sliced(open + 1, q - open - 1).toByteArray();
                }
                return std::nullopt;
            }
            return value.toByteArray();
        }
        pos = semicolon + 1;
    }
    return std::nullopt;
}

}  // namespace

Result<FilePart> fileFromMultipart(QByteArrayView contentType, const QByteArray &body)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    if (type.compare("multipart/form-data", Qt::CaseInsensitive) != 0)
        return R::failure(QStringLiteral("not multipart/form-data"));
    const auto boundary = parameter(contentType.sliced(type.size()), "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > 200)
        return R::failure(QStringLiteral("no boundary"));

    const QByteArray delimiter = "--" + *boundary;
    const QByteArray separator = "\r\n" + delimiter;
    qsizetype pos = body.startsWith(delimiter) ? 0 : body.indexOf(separator);
    if (pos < 0)
        return R::failure(QStringLiteral("no part"));
    pos += pos == 0 && body.startsWith(delimiter) ? delimiter.size() : separator.size();

    while (true) {
        if (body.sliced(pos).startsWith("--"))
            break;  // the closing delimiter
        if (!body.sliced(pos).startsWith("\r\n"))
            return R::failure(QStringLiteral("malformed delimiter"));
        pos += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype partEnd = body.indexOf(separator, pos);
        if (headersEnd < 0 || partEnd < 0 || headersEnd > partEnd)
            return R::failure(QStringLiteral("malformed part"));

        std::optional<QByteArray> name, filename;
        const QByteArrayView headers = QByteArrayView(body).sliced(pos, headersEnd - pos);
        for (qsizetype line = 0; line <= headers.size();) {
            qsizetype end = headers.indexOf("\r\n", line);
            if (end < 0)
                end = headers.size();
            const QByteArrayView header = headers.sliced(line, end - line);
            const qsizetype colon = header.indexOf(':');
            if (colon > 0 && header.first(colon).trimmed().compare("content-disposition", Qt::CaseInsensitive) == 0) {
                const QByteArrayView value = header.sliced(colon + 1);
                name = parameter(value, "name");
                filename = parameter(value, "filename");
            }
            line = end + 2;
        }
        const qsizetype contentStart = headersEnd + 4;
        if (name == QByteArray("file")) {
            if (!filename)
                return R::failure(QStringLiteral("the file part has no file name"));
            return FilePart{*filename, body.sliced(contentStart, partEnd - contentStart)};
        }
        pos = partEnd + separator.size();
    }
    return R::failure(QStringLiteral("no part named \"file\""));
}
