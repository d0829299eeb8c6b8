#pragma once

#include <QByteArrayView>
#include <QString>

// Walks the fields of one protocol buffer message. Unknown fields are the caller's
// to skip (it just asks for the next one); a truncated or malformed message stops
// the walk with an error.
class ProtoReader {
public:
    enum WireType { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

    explicit ProtoReader(QByteArrayView data) : data_(data) {}

    // Moves to the next field; false at the end of the message or on an error.
    bool next();
    quint32 field() const { return field_; }
    WireType wireType() const { return wireType_; }
    quint64 varint() const { return varint_; }  // also the value of a fixed field
    QByteArrayView bytes() const { return bytes_; }
    QString text() const { return QString::fromUtf8(bytes_); }
    // Empty unless the walk stopped on a malformed message.
    const QString &error() const { return error_; }

private:
    bool readVarint(quint64 &value);
    bool fail(const QString &message);

    QByteArrayView data_;
    qsizetype pos_ = 0;
    quint32 field_ = 0;
    WireType wireType_ = Varint;
    quint64 varint_ = 0;
    QByteArrayView bytes_;
    QString error_;
};
