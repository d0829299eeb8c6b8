#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

// Identifier of a card or deck. Identifiers are compared as text, but the usual
// lower-case UUID text packs into 16 bytes: a large collection holds one per card.
class ItemId {
public:
    ItemId() = default;  // the empty text
    static ItemId fromText(QByteArrayView text);
    static ItemId generate();  // a fresh random version 4 UUID
    // The text "none": what the selection holds when nothing is selected.
    static ItemId none() { return fromText(QByteArrayView("none")); }

    QByteArray toUtf8() const;
    QString toString() const { return QString::fromUtf8(toUtf8()); }

    bool operator==(const ItemId &) const = default;

    friend size_t qHash(const ItemId &id, size_t seed = 0) { return qHashMulti(seed, id.hi_, id.lo_, id.other_); }

private:
    // Packed form: other_ empty and hi_/lo_ not both zero. The nil UUID and any
    // text that is not a lower-case UUID stay as text in other_.
    quint64 hi_ = 0;
    quint64 lo_ = 0;
    QByteArray other_;
};

Q_DECLARE_TYPEINFO(ItemId, Q_RELOCATABLE_TYPE);
