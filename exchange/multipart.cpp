#include "multipart.h"

#include <cstring>
#include <optional>

namespace {

using R = Result<FilePart>;

// Past these a body is refused: the program sends one part with a few short headers.
constexpr int maxParts = 16;
constexpr qsizetype maxPartHeaderBytes = 16 * 1024;
constexpr qsizetype maxBoundaryBytes = 70;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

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
                // The closing quote is the first one that ends the parameter. Only the
                // blanks right after each quote are looked at, so that a header of many
                // quotes and blanks is still read in one pass.
                const qsizetype open = header.indexOf('"', pos);
                for (qsizetype q = header.indexOf('"', open + 1); q >= 0; q = header.indexOf('"', q + 1)) {
                    qsizetype after = q + 1;
                    while (after < header.size() && isSpace(header[after]))
                        ++after;
                    if (after == header.size() || header[after] == ';')
                        return header.sliced(open + 1, q - open - 1).toByteArray();
                    q = after - 1;
                }
                return std::nullopt;
            }
            return value.toByteArray();
        }
        pos = semicolon + 1;
    }
    return std::nullopt;
}

// RFC 2046's boundary: at most 70 of its characters, not ending in a blank. Without
// a CR in it, the delimiter can be found in one pass over the body.
bool isBoundary(QByteArrayView boundary)
{
    if (boundary.isEmpty() || boundary.size() > maxBoundaryBytes || boundary.endsWith(' '))
        return false;
    for (char c : boundary) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c != '\0' && std::strchr("'()+_,-./:=? ", c));
        if (!allowed)
            return false;
    }
    return true;
}

// Where "\r\n--boundary" begins at or after `from`, or -1. Its only CR is its first
// byte, so a comparison never reaches past the next CR of the body: one pass.
qsizetype findSeparator(QByteArrayView body, QByteArrayView separator, qsizetype from)
{
    const char *data = body.data();
    const qsizetype last = body.size() - separator.size();
    for (qsizetype at = from; at <= last; ++at) {
        const void *cr = std::memchr(data + at, '\r', size_t(last - at + 1));
        if (!cr)
            return -1;
        at = static_cast<const char *>(cr) - data;
        if (std::memcmp(data + at, separator.data(), size_t(separator.size())) == 0)
            return at;
    }
    return -1;
}

struct Disposition {
    std::optional<QByteArray> name;
    std::optional<QByteArray> filename;
};

Disposition dispositionOf(QByteArrayView headers)
{
    Disposition disposition;
    for (qsizetype line = 0; line < headers.size();) {
        qsizetype end = headers.indexOf("\r\n", line);
        if (end < 0)
            end = headers.size();
        const QByteArrayView header = headers.sliced(line, end - line);
        const qsizetype colon = header.indexOf(':');
        if (colon > 0 && header.first(colon).trimmed().compare("content-disposition", Qt::CaseInsensitive) == 0) {
            const QByteArrayView value = header.sliced(colon + 1);
            disposition.name = parameter(value, "name");
            disposition.filename = parameter(value, "filename");
        }
        line = end + 2;
    }
    return disposition;
}

}  // namespace

Result<FilePart> fileFromMultipart(QByteArrayView contentType, const QByteArray &body)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    if (type.compare("multipart/form-data", Qt::CaseInsensitive) != 0)
        return R::failure(QStringLiteral("not multipart/form-data"));
    const auto boundary = parameter(contentType.sliced(type.size()), "boundary");
    if (!boundary || !isBoundary(*boundary))
        return R::failure(QStringLiteral("no usable boundary"));

    const QByteArrayView all(body);
    const QByteArray separator = "\r\n--" + *boundary;
    const QByteArrayView delimiter = QByteArrayView(separator).sliced(2);
    qsizetype pos = all.startsWith(delimiter) ? 0 : findSeparator(all, separator, 0);
    if (pos < 0)
        return R::failure(QStringLiteral("no part"));
    pos += pos == 0 && all.startsWith(delimiter) ? delimiter.size() : separator.size();

    for (int parts = 0;; ++parts) {
        const QByteArrayView rest = all.sliced(pos);
        if (rest.startsWith("--"))
            break;  // the closing delimiter
        if (parts == maxParts)
            return R::failure(QStringLiteral("more than %1 parts").arg(maxParts));
        if (!rest.startsWith("\r\n"))
            return R::failure(QStringLiteral("malformed delimiter"));
        const qsizetype start = pos + 2;
        const qsizetype end = findSeparator(all, separator, start);
        if (end < 0)
            return R::failure(QStringLiteral("a part is not closed"));
        // Headers, then an empty line; with no headers the empty line comes first.
        const QByteArrayView part = all.sliced(start, end - start);
        qsizetype headersEnd = 0;
        qsizetype contentStart = 2;
        if (!part.startsWith("\r\n")) {
            headersEnd = part.first(qMin(part.size(), maxPartHeaderBytes + 4)).indexOf("\r\n\r\n");
            if (headersEnd < 0)
                return R::failure(QStringLiteral("a part's headers are not closed or too long"));
            contentStart = headersEnd + 4;
        }
        const Disposition disposition = dispositionOf(part.first(headersEnd));
        if (disposition.name == QByteArray("file")) {
            if (!disposition.filename)
                return R::failure(QStringLiteral("the file part has no file name"));
            return FilePart{*disposition.filename, part.sliced(contentStart)};
        }
        pos = end + separator.size();
    }
    return R::failure(QStringLiteral("no part named \"file\""));
}
