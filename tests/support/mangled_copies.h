#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <functional>

// Damaged copies of a text, each with one to three bytes of the alphabet replaced,
// inserted or removed, given to a quick reader beside its thorough one. readAlike
// says whether the quick reader read the copy (quickRead) and, if so, read it as
// the thorough reader does.
struct MangledCopies {
    QString failure;  // empty when every copy was read alike
    int quickReads = 0;
};

inline MangledCopies readMangledCopies(const QByteArray &original, const QByteArray &alphabet,
                                       const std::function<bool(const QByteArray &, bool *quickRead)> &readAlike)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    MangledCopies result;
    for (int round = 0; round < 4000; ++round) {
        QByteArray text = original;
        for (int edits = 1 + random.bounded(3); edits > 0; --edits) {
            const qsizetype at = random.bounded(text.size());
            const char c = alphabet.at(random.bounded(alphabet.size()));
            switch (random.bounded(3)) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, c); break;
            default: text.remove(at, 1); break;
            }
        }
        bool quick = false;
        if (!readAlike(text, &quick)) {
            result.failure = QStringLiteral("seed %1, round %2").arg(seed).arg(round);
            return result;
        }
        result.quickReads += quick;
    }
    return result;
}
