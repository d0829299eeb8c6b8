#pragma once

#include "core/records/deck_alias.h"
#include "core/records/fraction.h"
#include "core/tree/tree.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// The one record of what the screens hand to each other while the program runs.
// Nothing in it is stored.
struct SessionData {
    SessionData(SaveNLoad &store, const Clock &clock) : treeManager(store, clock) {}
    SessionData(const SessionData &) = delete;
    SessionData &operator=(const SessionData &) = delete;

    TreeManager treeManager;
    bool hoveringRow = false;  // the pointer is over a row's icon or label
    ItemId selectedId = ItemId::none();
    QPointer<QObject> openPanel;  // the one modal panel over the main screen
    bool studying = false;
    bool spacedSession = false;  // the study started under spaced scheduling
    bool showTree = true;  // with studying, false for both: the finished panel is on show
    StudyCopies studyCards;
    QList<CardPtr> sourceCards;
    std::vector<std::weak_ptr<const ItemList>> sourceLists;  // the lists the source cards are in
    std::vector<Item> studyTops;  // the top-level decks the source cards are in
    qsizetype cardIndex = 0;
    QString shownText;
    QString frontOnBackText;
    bool front = true;
    QList<Fraction> grades;
    bool answersNotKept = false;  // answers were given while progress is not kept between runs
    QList<DeckAlias> searchResults;  // the decks of the last completed search
    QPointer<QTimer> searchTimer;
    QList<int> pickedResults;  // positions in searchResults, in picking order
    QString editFront;
    QString editBack;
    QStringList pendingFiles;
    QStringList pendingKeys;  // the asset key of each pending file
    ItemId viewedId;          // placeholders resolve against the top-level deck of this item
};
