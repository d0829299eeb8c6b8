/*
 * Decodes a protocol buffer message one field at a time. next() reads a key, splits it into field
 * number and wire type, and loads the value into varint_ or bytes_, so the accessors describe the
 * field of the last successful call. A failure is final: fail() stores the message and moves pos_
 * to the end, and later calls return false.
 */
#include "interop/proto_reader.h"

bool ProtoReader::fail(const QString &message)
{
    error_ = message;
    pos_ = data_.size();
    return false;
}

bool ProtoReader::readVarint(quint64 &value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos_ >= data_.size())
            return fail(QStringLiteral("a number is cut off"));
        const auto byte = quint8(data_[pos_++]);
        // Each byte carries seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return fail(QStringLiteral("a number is longer than ten bytes"));
}

bool ProtoReader::next()
{
    if (pos_ >= data_.size() || !error_.isEmpty())
        return false;
    quint64 key = 0;
    if (!readVarint(key))
        return false;
    if (key >> 3 == 0 || key >> 3 > 0x1fffffff)
        return fail(QStringLiteral("a field has no valid number"));
    field_ = quint32(key >> 3);
    bytes_ = {};
    varint_ = 0;
    switch (key & 7) {
    case Varint:
        wireType_ = Varint;
        return readVarint(varint_);
    case Fixed64:
    case Fixed32: {
        wireType_ = WireType(key & 7);
        const int size = wireType_ == Fixed64 ? 8 : 4;
        if (data_.size() - pos_ < size)
            return fail(QStringLiteral("a fixed-size field is cut off"));
        // Fixed values are stored low byte first, so the loop runs from the last byte down.
        for (int i = size - 1; i >= 0; --i)
            varint_ = (varint_ << 8) | quint8(data_[pos_ + i]);
        pos_ += size;
        return true;
    }
    case Bytes: {
        wireType_ = Bytes;
        quint64 length = 0;
        if (!readVarint(length))
            return false;
        // Compared unsigned before any cast, since a huge length would turn negative as qsizetype.
        if (length > quint64(data_.size() - pos_))
            return fail(QStringLiteral("a field is longer than what is left of the message"));
        bytes_ = data_.sliced(pos_, qsizetype(length));
        pos_ += qsizetype(length);
        return true;
    }
    default:
        // Groups are long gone from the format; nothing we read holds them.
        return fail(QStringLiteral("a field has the unknown wire type %1").arg(key & 7));
    }
}
