/*
 * Builds five trees of generated cards in memory and writes each as JSON to its own save folder.
 * One random generator with a fixed seed is passed down through the card and sentence helpers, so
 * runs of the same build give the same text, and an added or removed draw changes what is drawn
 * after it. A failed write ends the program.
 */
#include "scale_collection.h"

#include "core/records/deck.h"
#include "core/storage/save_n_load.h"

#include <QDir>
#include <QFile>

#include <random>

namespace {

constexpr int topDecks = 5;
constexpr int chaptersPerDeck = 20;
constexpr int sectionsPerChapter = 10;

const char *const words[] = {
    "the", "reaction", "rate", "depends", "on", "temperature", "and", "of", "pressure", "which", "gives", "a",
    "measure", "entropy", "system", "isolated", "never", "decreases", "over", "time", "energy", "conserved",
    "mass", "equals", "constant", "field", "charge", "electron", "orbit", "shell", "bond", "angle", "crystal",
    "lattice", "phase", "transition", "occurs", "when", "free", "minimum", "théorème", "λ-term", "déjà",
};

QByteArray sentence(std::mt19937 &random, int length)
{
    QByteArray text;
    // `length` is a minimum in bytes, not characters: at 39 of 40 bytes one more space and word
    // are added, so "temperature" would end the text at 51.
    while (text.size() < length) {
        if (!text.isEmpty())
            text += ' ';
        text += words[random() % std::size(words)];
    }
    return text;
}

QNCard makeScaleCard(int n, std::mt19937 &random)
{
    const QByteArray front = "<b>Question " + QByteArray::number(n) + "</b>: " + sentence(random, 90)
        + "? <tex>\\frac{" + QByteArray::number(n % 97 + 1) + "}{" + QByteArray::number(random() % 9 + 2) + "}</tex>";
    const QByteArray back = "<i>" + sentence(random, 40) + "</i><br>" + sentence(random, 230) + " <tex>x^{"
        + QByteArray::number(random() % 90 + 2) + "}+" + QByteArray::number(n % 13) + "</tex>";
    return QNCard(front, back, 0);
}

}  // namespace

void writeScaleCollection(const QString &appDirectory, int cards)
{
    std::mt19937 random(2468);
    // There are 5 * 20 * 10 = 1000 sections, and the division rounds down: 2,500 cards give 2 a
    // section, 2,000 in all. Asking for fewer than 1000 still gives one each.
    const int perSection = qMax(1, cards / (topDecks * chaptersPerDeck * sectionsPerChapter));
    // Runs on across sections and decks, so no two cards share a question number.
    int n = 0;
    for (int d = 0; d < topDecks; ++d) {
        Deck top(QStringLiteral("Subject %1").arg(d + 1));
        for (int c = 0; c < chaptersPerDeck; ++c) {
            auto chapter = std::make_shared<Deck>(QStringLiteral("Chapter %1").arg(c + 1));
            for (int s = 0; s < sectionsPerChapter; ++s) {
                auto section = std::make_shared<Deck>(QStringLiteral("Section %1.%2").arg(c + 1).arg(s + 1));
                section->list->reserve(perSection);
                for (int i = 0; i < perSection; ++i)
                    section->list->push_back(std::make_shared<QNCard>(makeScaleCard(n++, random)));
                chapter->list->push_back(std::move(section));
            }
            top.list->push_back(std::move(chapter));
        }
        const QString folder = appDirectory + QStringLiteral("/saves/") + SaveNLoad::getDeckSaveName(top.name);
        // Creates the deck's folder along with `assets`; opening the file would not create it.
        QDir().mkpath(folder + QStringLiteral("/assets"));
        QFile file(folder + QStringLiteral("/content.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(top.toJson()) < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}
