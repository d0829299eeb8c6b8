/*
 * Reads the head of one HTTP request piece by piece and either completes it or settles on a
 * refusal. feed() gathers bytes into line_ up to each LF, has them checked as they come, and takes
 * the meaning of a line once it is whole. The checkers note in secondPart_ and thirdPart_ where
 * the parts of the line begin and the takers cut it there, so a line must be checked before it is
 * taken. Those marks, checked_ and line_ belong to the current line and are reset together after
 * it. The first refusal ends the reading for good.
 */
#include "request_head.h"

#include <QtGlobal>

#include <cstring>

namespace {

// Blank and colon are not among these, so a header written "Host :" is refused at the blank.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Methods the HTTP server behind the guard knows; it drops a connection on any other.
constexpr const char *knownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

bool isKnownMethod(QByteArrayView method)
{
    for (const char *known : knownMethods) {
        if (method == known)
            return true;
    }
    return false;
}

// Lets a wrong method be refused at its first wrong byte: "PU" may still become PUT, while "PX" or
// "g" begins no known method.
bool isKnownMethodStart(QByteArrayView start)
{
    for (const char *known : knownMethods) {
        if (QByteArrayView(known).startsWith(start))
            return true;
    }
    return false;
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

}  // namespace

// Each turn of the loop takes one line, or the rest of the data when it holds no LF. Bytes after
// the empty line that ends the head are not taken, so the count tells the caller where the body
// begins.
qsizetype RequestHead::feed(QByteArrayView data)
{
    qsizetype taken = 0;
    while (!complete_ && refusal_.status == 0 && taken < data.size()) {
        const void *found = std::memchr(data.data() + taken, '\n', size_t(data.size() - taken));
        const qsizetype end = found ? static_cast<const char *>(found) - data.data() + 1 : data.size();
        const qsizetype before = line_.size();
        line_.append(data.data() + taken, end - taken);
        size_ += end - taken;
        taken = end;

        // A CR only ever comes right before the LF that ends a line.
        const qsizetype allowedCr = line_.size() - (found ? 2 : 1);
        // The search starts one byte back, because a CR that ended the last piece was allowed then
        // and must now be followed by LF. Say "GET / HTTP/1.1" and its CR are held, 15 bytes with
        // the CR at index 14. An LF makes 16 and allows a CR from 14 on; an "X" also makes 16 but
        // allows one only from 15 on, so the line is refused.
        const qsizetype cr = line_.indexOf('\r', qMax<qsizetype>(0, before - 1));
        if (cr >= 0 && cr < allowedCr) {
            refuse(400, "Bad Request", "a CR not followed by LF in the request head");
            return taken;
        }
        if (found && (line_.size() < 2 || line_[line_.size() - 2] != '\r')) {
            refuse(400, "Bad Request", "a line of the request head ends in LF without CR");
            return taken;
        }
        // The count covers all lines with their CR LF, and a head of exactly limit_ bytes passes.
        // It is tested on unfinished lines too, or a line without an end could fill the memory.
        if (size_ > limit_) {
            if (!requestLineRead_)
                refuse(414, "URI Too Long", "request line too long");
            else
                refuse(431, "Request Header Fields Too Large", "request headers too large");
            return taken;
        }
        // The parser behind the guard reads a line as it comes, so each byte is checked
        // before that parser gets it, not once the line is whole.
        const qsizetype content = cr >= 0 ? cr : line_.size();
        if (!(requestLineRead_ ? checkHeader(content) : checkRequestLine(content)))
            return taken;
        // The data is used up in the middle of a line; line_, checked_ and the part marks hold the
        // place for the next call.
        if (!found)
            return taken;
        const QByteArrayView line = QByteArrayView(line_).first(content);
        const bool taken_ = requestLineRead_ ? takeHeader(line) : takeRequestLine(line);
        requestLineRead_ = true;
        line_.clear();
        checked_ = 0;
        secondPart_ = thirdPart_ = -1;
        if (!taken_)
            return taken;
    }
    return taken;
}

// For "GET /a HTTP/1.1" the blank at index 3 sets secondPart_ to 4 and the one at index 6 sets
// thirdPart_ to 7. Which marks are set tells which part the next byte belongs to, also across
// calls.
bool RequestHead::checkRequestLine(qsizetype end)
{
    for (; checked_ < end; ++checked_) {
        const char c = line_[checked_];
        if (secondPart_ < 0) {
            if (c == ' ') {
                if (checked_ == 0)
                    return refuse(400, "Bad Request", "malformed request line");
                // A good start is not yet a method: "PU" passes byte by byte and is refused here,
                // at the blank after it.
                if (!isKnownMethod(QByteArrayView(line_).first(checked_)))
                    return refuse(501, "Not Implemented", "method not supported");
                secondPart_ = checked_ + 1;
            } else if (!isTokenChar(c)) {
                return refuse(400, "Bad Request", "malformed request line");
            } else if (!isKnownMethodStart(QByteArrayView(line_).first(checked_ + 1))) {
                return refuse(501, "Not Implemented", "method not supported");
            }
        } else if (thirdPart_ < 0) {
            if (c == ' ') {
                if (checked_ == secondPart_)
                    return refuse(400, "Bad Request", "malformed request line");
                thirdPart_ = checked_ + 1;
            } else if (checked_ == secondPart_ && c != '/') {
                return refuse(400, "Bad Request", "the request target must be a path");
            } else if (c < '!' || c > '~') {
                return refuse(400, "Bad Request", "the request target holds a byte outside printable ASCII");
            }
        } else {
            // The version read so far must begin one of the two served. "HTTP/1." passes here, and
            // takeRequestLine() refuses it if the line ends there.
            const QByteArrayView version = QByteArrayView(line_).sliced(thirdPart_, checked_ + 1 - thirdPart_);
            if (!QByteArrayView("HTTP/1.1").startsWith(version) && !QByteArrayView("HTTP/1.0").startsWith(version)) {
                // "HTTP/2" is a version not served and gets 505; "HTTX", or a blank after
                // "HTTP/1.1", is a malformed line and gets 400.
                if (version.size() > 5 && version.startsWith("HTTP/") && c != ' ')
                    return refuse(505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are served");
                return refuse(400, "Bad Request", "malformed request line");
            }
        }
    }
    return true;
}

bool RequestHead::checkHeader(qsizetype end)
{
    for (; checked_ < end; ++checked_) {
        const char c = line_[checked_];
        if (secondPart_ >= 0) {
            // Where char is signed, bytes from 0x80 up are negative; testing for c >= 0 lets them
            // pass there as they do where it is unsigned.
            if ((c >= 0 && c < ' ' && c != '\t') || c == 0x7f)
                return refuse(400, "Bad Request", "a control byte in a header value");
        } else if (checked_ == 0 && (c == ' ' || c == '\t')) {
            return refuse(400, "Bad Request", "folded header lines are not accepted");
        } else if (c == ':' && checked_ > 0) {
            secondPart_ = checked_ + 1;
        } else if (!isTokenChar(c)) {
            // A colon in first place ends up here too, so a header name cannot be empty.
            return refuse(400, "Bad Request", "malformed header line");
        }
    }
    return true;
}

bool RequestHead::takeRequestLine(QByteArrayView line)
{
    // thirdPart_ is tested first, since there is nothing to slice at -1. An empty first line and
    // one that stops before its version are refused here.
    if (thirdPart_ < 0 || (line.sliced(thirdPart_) != "HTTP/1.1" && line.sliced(thirdPart_) != "HTTP/1.0"))
        return refuse(400, "Bad Request", "malformed request line");
    method_ = line.first(secondPart_ - 1).toByteArray();
    const QByteArrayView target = line.sliced(secondPart_, thirdPart_ - 1 - secondPart_);
    const qsizetype query = target.indexOf('?');
    path_ = (query < 0 ? target : target.first(query)).toByteArray();
    return true;
}

bool RequestHead::takeHeader(QByteArrayView line)
{
    // checkHeader() has no bytes to look at in an empty line, so it arrives here and ends the
    // head.
    if (line.isEmpty()) {
        complete_ = true;
        return true;
    }
    if (secondPart_ < 0)
        return refuse(400, "Bad Request", "malformed header line");
    const QByteArray name = line.first(secondPart_ - 1).toByteArray().toLower();
    QByteArrayView value = line.sliced(secondPart_);
    while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
        value = value.sliced(1);
    if (name == "content-length") {
        // A second length is refused even when it equals the first.
        if (lengthSeen_)
            return refuse(400, "Bad Request", "more than one Content-Length");
        // Only blanks before the number were cut: "5" with a blank after it is refused.
        if (!isDecimalNumber(value))
            return refuse(400, "Bad Request", "Content-Length is not a number");
        lengthSeen_ = true;
        bodyLength_ = value.toByteArray().toLongLong();
    } else if (name == "transfer-encoding") {
        // The pair is refused in either order; with Transfer-Encoding first the answer is 411
        // instead of 400.
        if (lengthSeen_)
            return refuse(400, "Bad Request", "both Content-Length and Transfer-Encoding");
        return refuse(411, "Length Required", "send the body with a Content-Length, not a transfer coding");
    } else if (name == "expect") {
        expectsContinue_ = trimmed(value).compare("100-continue", Qt::CaseInsensitive) == 0;
    } else if (name == "authorization" && authorization_.isNull()) {
        authorization_ = trimmed(value).toByteArray();
    } else if (name == "content-type" && contentType_.isNull()) {
        contentType_ = trimmed(value).toByteArray();
    }
    return true;
}

// Gives false so that a caller can refuse and return in one statement. Only the pointers are kept,
// so the texts must outlive this object, as string literals do.
bool RequestHead::refuse(int status, const char *reason, const char *text)
{
    refusal_ = {status, reason, text};
    return false;
}

// The largest number of 18 digits is below the qint64 maximum of about 9.2e18, so converting an
// accepted text cannot overflow.
bool isDecimalNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
