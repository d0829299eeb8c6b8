#include "exchange/multipart.h"

#include <cstring>
#include <optional>
#include <utility>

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
    MultipartReader reader(contentType, [](QByteArrayView) {});
    reader.feed(body);
    const auto filename = reader.finish();
    if (!filename.ok())
        return R::failure(filename.error());
    return FilePart{filename.value(), QByteArrayView(body).sliced(reader.contentStart(), reader.contentSize())};
}

MultipartReader::MultipartReader(QByteArrayView contentType, std::function<void(QByteArrayView)> content)
    : content_(std::move(content))
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    if (type.compare("multipart/form-data", Qt::CaseInsensitive) != 0) {
        fail(QStringLiteral("not multipart/form-data"));
        return;
    }
    const auto boundary = parameter(contentType.sliced(type.size()), "boundary");
    if (!boundary || !isBoundary(*boundary)) {
        fail(QStringLiteral("no usable boundary"));
        return;
    }
    separator_ = "\r\n--" + *boundary;
    // A body may begin with its first delimiter, as though a line ended before it.
    feed("\r\n");
}

void MultipartReader::fail(const QString &why) { outcome_ = Result<QByteArray>::failure(why); }

void MultipartReader::feed(QByteArrayView data)
{
    while (!data.isEmpty() && !outcome_) {
        if (mode_ == Mode::AfterDelimiter)
            afterDelimiter(data, false);
        else
            scan(data);
    }
}

Result<QByteArray> MultipartReader::finish()
{
    if (!outcome_ && mode_ == Mode::AfterDelimiter) {
        QByteArrayView none;
        afterDelimiter(none, true);
    }
    if (!outcome_)
        fail(mode_ == Mode::Preamble ? QStringLiteral("no part") : QStringLiteral("a part is not closed"));
    return *outcome_;
}

// Takes bytes up to the next separator, or all of them. The separator's only CR is its
// first byte, so each byte is looked at a bounded number of times: one pass.
void MultipartReader::scan(QByteArrayView &data)
{
    if (!pending_.isEmpty()) {
        const qsizetype take = qMin(separator_.size() - pending_.size(), data.size());
        if (data.first(take) == QByteArrayView(separator_).sliced(pending_.size(), take)) {
            pending_ += data.first(take);
            data = data.sliced(take);
            offset_ += take;
            if (pending_.size() == separator_.size()) {
                pending_.clear();
                separatorFound();
            }
            return;
        }
        // Only its first byte is a CR: none of what was held begins a separator.
        const QByteArray held = std::exchange(pending_, {});
        offset_ -= held.size();
        partBytes(held);
        offset_ += held.size();
    }
    const char *begin = data.data();
    const qsizetype size = data.size();
    qsizetype at = 0;
    while (at < size) {
        const void *cr = std::memchr(begin + at, '\r', size_t(size - at));
        if (!cr) {
            at = size;
            break;
        }
        at = static_cast<const char *>(cr) - begin;
        const qsizetype compared = qMin(separator_.size(), size - at);
        if (std::memcmp(begin + at, separator_.constData(), size_t(compared)) != 0) {
            ++at;
            continue;
        }
        partBytes(data.first(at));
        offset_ += at + compared;
        data = data.sliced(at + compared);
        if (compared < separator_.size()) {
            pending_ = QByteArray(begin + at, compared);
            return;
        }
        separatorFound();
        return;
    }
    partBytes(data);
    offset_ += size;
    data = {};
}

void MultipartReader::partBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty() || mode_ != Mode::Part)
        return;
    if (partMode_ == PartMode::File) {
        content_(bytes);
        contentSize_ += bytes.size();
        return;
    }
    if (partMode_ == PartMode::Skip)
        return;
    // Headers, then an empty line; with no headers the empty line comes first.
    const qsizetype limit = maxPartHeaderBytes + 4;
    const qsizetype held = headers_.size();
    headers_ += bytes.first(qMin(bytes.size(), limit - held));
    if (headers_.size() < 2)
        return;
    qsizetype headersEnd = 0;
    qsizetype contentStart = 2;
    if (!headers_.startsWith("\r\n")) {
        headersEnd = headers_.indexOf("\r\n\r\n", qMax<qsizetype>(0, held - 3));
        if (headersEnd < 0) {
            if (headers_.size() == limit) {
                partError_ = QStringLiteral("a part's headers are not closed or too long");
                partMode_ = PartMode::Skip;
            }
            return;
        }
        contentStart = headersEnd + 4;
    }
    const Disposition disposition = dispositionOf(QByteArrayView(headers_).first(headersEnd));
    partMode_ = PartMode::Skip;
    if (disposition.name == QByteArray("file")) {
        if (!disposition.filename) {
            partError_ = QStringLiteral("the file part has no file name");
        } else {
            filename_ = *disposition.filename;
            partMode_ = PartMode::File;
            contentStart_ = offset_ + (contentStart - held);
        }
    }
    const qsizetype after = contentStart - held;  // within `bytes`
    headers_.clear();
    if (partMode_ == PartMode::File && after < bytes.size())
        partBytes(bytes.sliced(after));
}

void MultipartReader::separatorFound()
{
    if (mode_ == Mode::Part) {
        if (!partError_.isEmpty())
            return fail(partError_);
        if (partMode_ == PartMode::File) {
            outcome_.emplace(filename_);
            return;
        }
        if (partMode_ == PartMode::Headers)
            return fail(QStringLiteral("a part's headers are not closed or too long"));
        ++parts_;
    }
    mode_ = Mode::AfterDelimiter;
    rest_.clear();
}

void MultipartReader::afterDelimiter(QByteArrayView &data, bool ended)
{
    const qsizetype take = qMin<qsizetype>(2 - rest_.size(), data.size());
    rest_ += data.first(take);
    data = data.sliced(take);
    offset_ += take;
    if (rest_.size() < 2 && !ended)
        return;
    if (rest_.startsWith("--"))
        return fail(QStringLiteral("no part named \"file\""));  // the closing delimiter
    if (parts_ == maxParts)
        return fail(QStringLiteral("more than %1 parts").arg(maxParts));
    if (rest_ != "\r\n")
        return fail(QStringLiteral("malformed delimiter"));
    mode_ = Mode::Part;
    partMode_ = PartMode::Headers;
    headers_.clear();
}
