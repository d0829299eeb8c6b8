#pragma once

#include "core/records/item_id.h"

#include <QString>

// One row of the deck list.
struct DisplayInfo {
    QString label;
    bool hidden = false;
    bool isDeck = false;
    double indent = 0.0;  // level × 20 logical pixels
    ItemId itemId;
    qint64 toView = -1;  // due cards under a deck; -1 on a card row
    qint64 total = -1;   // all cards under a deck; -1 on a card row
    // Cards under a deck that wait for their time; new cards the day's limit holds back
    // are not among them. -1 on a card row.
    qint64 down = -1;
};

Q_DECLARE_TYPEINFO(DisplayInfo, Q_RELOCATABLE_TYPE);

// A card row's text: each face cut to 9 UTF-16 units when longer than 8, each followed by "...".
QString getDisplay(QByteArrayView front, QByteArrayView back);

// Count texts of a row; "" for the -1 of a card row.
QString toviewConvert(const QString &text);
QString cardsTotalConvert(const QString &text);
QString cardsDownConvert(const QString &text);
