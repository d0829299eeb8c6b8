#pragma once

#include "core/records/card.h"
#include "core/records/deck.h"
#include "core/records/result.h"

#include <QByteArray>
#include <QHash>

#include <utility>
#include <vector>

// A deck folder's progress.json: the due time of each card that has one and what spaced
// scheduling knows of it, by card identifier, beside content.json, which keeps its form;
// nothing shared carries it. Each card's record is
//   "<id>":{"due":<seconds>,"memory":[state,stability,difficulty,step,due,lastReview,
//            interval,reps,lapses],"log":[time,grade,state,...]}
// memory and log only once it was answered under spaced scheduling; numbers in rows
// keep a file of a million studied cards quick to read.
// progress.recent.json, of the cards answered since progress.json was written whole,
// has the same form.
namespace ProgressFile {

struct Entry {
    ItemId id;
    qint64 due = 0;            // the card's nextStudyTime
    CardProgressPtr progress;  // may be null
};
using Entries = std::vector<Entry>;

// The cards under the item that have a due time or progress; taken where the tree lives.
Entries collect(const Item &topLevel);
QByteArray toJson(const Entries &entries);
// In the file's order, which is the order of the cards when the file was written. Any
// value out of its range fails the whole file: a scheduler fed with it could not be trusted.
Result<Entries> fromJson(const QByteArray &json);
// The file at the path, read quickly where it has the form toJson writes.
Result<Entries> readFile(const QString &path);
// What apply does to a card that has a due time or progress of this run already.
enum class ThisRun { Replaced, Kept };
// Entries gathered one card at a time, as answers come.
struct Merged {
    Entries entries;
    // Each change replaces the entry of its card, or follows the others.
    void merge(const Entries &changes);

private:
    QHash<ItemId, size_t> at_;  // built at the first merge
};
// Entries written after the others: each replaces the entry of its card, unless that one
// has more answers in its log (it was written later still).
void addLater(Entries &into, const Entries &later);
// Gives each card under the item that is listed its due time and progress.
void apply(const Item &topLevel, const Entries &entries, ThisRun thisRun = ThisRun::Replaced);

}  // namespace ProgressFile
