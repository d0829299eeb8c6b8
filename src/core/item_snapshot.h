#pragma once

#include "item.h"

#include <vector>

// A copy of an item's subtree in the form its JSON is written from. The text is
// implicitly shared with the tree, so taking one on the UI thread costs little and
// the JSON can be produced on a worker thread while the tree goes on changing.
class ItemSnapshot {
public:
    static ItemSnapshot of(const Item &item);
    QByteArray toJson() const;

private:
    struct Node {
        QByteArray text1;  // card front, or deck name
        QByteArray text2;  // card back
        ItemId id;
        qsizetype listSize = 0;
        bool isDeck = false;
        bool shuffle = false;
        bool hiddenByDefault = false;
    };

    void add(const Item &item);
    qsizetype write(QByteArray &out, qsizetype index) const;

    std::vector<Node> nodes_;
    qsizetype textBytes_ = 0;
};
