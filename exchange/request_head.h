#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reads one request's line and headers as they arrive, by one strict reading:
// every line ends in CR LF, no folded lines, header names are tokens, no control
// bytes, one Content-Length at most and no Transfer-Encoding. Whatever it accepts,
// any HTTP/1.1 parser frames the same way, so what lies behind the guard never
// sees a request framed otherwise than the guard saw it.
class RequestHead {
public:
    struct Refusal {
        int status = 0;           // 0: none
        const char *reason = "";  // the status line's words
        const char *text = "";    // what the client is told
    };

    explicit RequestHead(qsizetype limit) : limit_(limit) {}

    // Takes bytes up to the end of the head; gives how many it took. Once the head is
    // complete or refused, further calls take nothing.
    qsizetype feed(QByteArrayView data);

    bool complete() const { return complete_; }
    bool started() const { return size_ > 0; }
    const Refusal &refusal() const { return refusal_; }

    QByteArray method() const { return method_; }
    QByteArray path() const { return path_; }  // without the query
    qint64 bodyLength() const { return bodyLength_; }
    bool expectsContinue() const { return expectsContinue_; }
    // The first of each, for a request whose body is read here rather than by the HTTP server.
    QByteArray authorization() const { return authorization_; }
    QByteArray contentType() const { return contentType_; }

private:
    // Checks the bytes of the current line from `checked_` on, as far as they go.
    bool checkRequestLine(qsizetype end);
    bool checkHeader(qsizetype end);
    // The whole line, without its CR LF.
    bool takeRequestLine(QByteArrayView line);
    bool takeHeader(QByteArrayView line);
    bool refuse(int status, const char *reason, const char *text);

    qsizetype limit_;
    qsizetype size_ = 0;
    QByteArray line_;  // the line being read
    qsizetype checked_ = 0;
    // Where the current line's parts begin: the target and the version of the
    // request line, the value of a header (after its colon); -1 until seen.
    qsizetype secondPart_ = -1;
    qsizetype thirdPart_ = -1;
    bool requestLineRead_ = false;
    bool complete_ = false;
    Refusal refusal_;

    QByteArray method_;
    QByteArray path_;
    qint64 bodyLength_ = 0;
    bool lengthSeen_ = false;
    bool expectsContinue_ = false;
    QByteArray authorization_;
    QByteArray contentType_;
};

// A Content-Length or a number in a path: 1 to 18 decimal digits, nothing else.
bool isDecimalNumber(QByteArrayView text);
