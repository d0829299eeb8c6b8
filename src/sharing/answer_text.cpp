/*
 * Turns the body of an answer into text or into UTF-8 JSON bytes, guided by its content type.
 * encodingOf() picks the encoding from what parse() extracts, and decode() converts the body,
 * failing on invalid input. answerText() and answerJson() chain the two and pass on the first
 * failure.
 */
#include "sharing/answer_text.h"

#include <QList>
#include <QStringDecoder>

#include <optional>

namespace {

struct MediaType {
    QByteArray type;  // lower case, without parameters
    QByteArray charset;
};

// For example, Text/HTML; Charset="utf-8" gives the type text/html and the charset utf-8, without
// its quotes.
MediaType parse(const QByteArray &contentType)
{
    const QList<QByteArray> pieces = contentType.split(';');
    MediaType media{pieces.value(0).trimmed().toLower(), {}};
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces[i].trimmed();
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // When charset is repeated, the last one wins.
        media.charset = value;
    }
    return media;
}

// Without a charset, only the exact type application/json means UTF-8; other types, and an empty
// header, fall back to Latin-1.
Result<QStringConverter::Encoding> encodingOf(const QByteArray &contentType)
{
    using R = Result<QStringConverter::Encoding>;
    const MediaType media = parse(contentType);
    if (media.charset.isEmpty())
        return media.type == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1;
    // ASCII text reads the same as Latin-1.
    if (media.charset.compare("us-ascii", Qt::CaseInsensitive) == 0)
        return QStringConverter::Latin1;
    // System stands for the machine's own locale encoding, which would make the same answer read
    // differently from one computer to another.
    const auto encoding = QStringConverter::encodingForName(media.charset.constData());
    if (!encoding || *encoding == QStringConverter::System)
        return R::failure(QStringLiteral("the answer is in the character set \"%1\", which cannot be read")
                              .arg(QString::fromLatin1(media.charset)));
    return *encoding;
}

Result<QString> decode(QStringConverter::Encoding encoding, const QByteArray &body)
{
    QStringDecoder decoder(encoding);
    // decode() returns a lazy object; storing it in a QString runs the conversion, so hasError()
    // has to come afterwards.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return Result<QString>::failure(QStringLiteral("the answer is not valid %1 text").arg(QLatin1String(QStringConverter::nameForEncoding(encoding))));
    return text;
}

}  // namespace

Result<QString> answerText(const QByteArray &contentType, const QByteArray &body)
{
    const auto encoding = encodingOf(contentType);
    if (!encoding.ok())
        return Result<QString>::failure(encoding.error());
    return decode(encoding.value(), body);
}

Result<QByteArray> answerJson(const QByteArray &contentType, const QByteArray &body)
{
    using R = Result<QByteArray>;
    const auto encoding = encodingOf(contentType);
    if (!encoding.ok())
        return R::failure(encoding.error());
    // UTF-8 goes back undecoded, less a leading byte order mark; its validity is not checked here.
    if (encoding.value() == QStringConverter::Utf8) {
        static const QByteArray bom("\xEF\xBB\xBF");
        return body.startsWith(bom) ? body.mid(bom.size()) : body;
    }
    const auto text = decode(encoding.value(), body);
    if (!text.ok())
        return R::failure(text.error());
    // Re-encoded so that callers get UTF-8 whatever came in: a Latin-1 byte 0xE9 becomes 0xC3
    // 0xA9.
    return text.value().toUtf8();
}
