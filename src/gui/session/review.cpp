#include "gui/session/review.h"

#include "core/scheduling/spaced_review.h"

#include <cmath>

double calculateNextInterval(Fraction base, Fraction grade)
{
    const double x = base.value() * (1.0 - grade.value());
    return -x * std::log(0.95);
}

namespace {

// The answer goes to the tree's card at once: an Again brings the card back later in
// this study, and what the scheduler knows of it has to be its latest.
void answerSpaced(SessionData &sesD, Fsrs::Grade grade)
{
    const CardPtr card = sesD.sourceCards[sesD.cardIndex];
    const bool wasNew = SpacedReview::isNew(*card);
    SpacedReview::answer(*card, grade, sesD.treeManager.clock().nowMilliseconds(), sesD.treeManager.fsrsParameters());
    // On disk within moments: a crash then leaves what quitting would have left.
    sesD.treeManager.store().answerGiven(sesD.studyTops, *card);
    if (wasNew)
        sesD.treeManager.newCardAnswered();
    if (grade == Fsrs::Grade::Again) {
        sesD.sourceCards.append(card);
        sesD.studyCards.append(card);
    }
}

}  // namespace

void startStudySession(SessionData &sesD, const Deck &deck)
{
    sesD.spacedSession = sesD.treeManager.spacedScheduling();
    StudyCards cards = sesD.spacedSession ? sesD.treeManager.getSpacedCards(deck) : TreeManager::getCurrentCards(deck);
    sesD.studyCards = std::move(cards.copies);
    sesD.sourceCards = std::move(cards.sources);
    sesD.sourceLists = std::move(cards.lists);
    sesD.studyTops = sesD.spacedSession ? sesD.treeManager.topLevelsHolding(sesD.sourceLists) : std::vector<Item>();
    if (sesD.studyCards.isEmpty())
        return;
    sesD.front = true;
    sesD.shownText = QString::fromUtf8(sesD.studyCards[sesD.cardIndex].front);
    sesD.frontOnBackText.clear();
    sesD.studying = true;
    sesD.showTree = false;
}

void updateCard(SessionData &sesD, const GlobalSettings &settings, bool advance)
{
    if (advance) {
        sesD.cardIndex += 1;
        sesD.front = true;
    }
    if (sesD.cardIndex < 0)
        sesD.cardIndex = 0;
    if (sesD.cardIndex > sesD.studyCards.size() - 1) {
        sesD.studying = false;
        sesD.showTree = false;
        sesD.cardIndex = sesD.studyCards.size() - 1;
    }
    const QNCard &card = sesD.studyCards[sesD.cardIndex];
    if (sesD.front) {
        sesD.frontOnBackText.clear();
        sesD.shownText = QString::fromUtf8(card.front);
    } else {
        sesD.shownText = QString::fromUtf8(card.back);
        sesD.frontOnBackText = settings.frontOnBack ? QString::fromUtf8(card.front) : QString();
    }
}

void gradeCard(SessionData &sesD, const GlobalSettings &settings, qint64 position)
{
    if (sesD.spacedSession)
        answerSpaced(sesD, SpacedReview::gradeFor(position, settings.difficultyButtons));
    sesD.grades.append({position, settings.difficultyButtons - 1});
    if (!settings.rememberProgress)
        sesD.answersNotKept = true;
    updateCard(sesD, settings, true);
}

void endStudySession(SessionData &sesD)
{
    sesD.showTree = true;
    sesD.studying = false;
    sesD.cardIndex = 0;
    const Clock &clock = sesD.treeManager.clock();
    // A card without a grade (the study was left early) keeps its due time; under
    // spaced scheduling each answer has already been given to its card.
    const qsizetype graded = sesD.spacedSession ? 0 : qMin(sesD.sourceCards.size(), sesD.grades.size());
    for (qsizetype i = 0; i < graded; ++i) {
        const double days = calculateNextInterval({2, 2}, sesD.grades[i]);
        sesD.sourceCards[i]->nextStudyTime = clock.nowSeconds() + qint64(days * 86400);
    }
    sesD.treeManager.dueTimesChanged(sesD.sourceLists);
    sesD.cardIndex = 0;
    sesD.grades.clear();
    sesD.studyTops.clear();
}

void keepAnswersOfUnendedStudy(SessionData &sesD)
{
    if (sesD.spacedSession && !sesD.grades.isEmpty())
        sesD.treeManager.dueTimesChanged(sesD.sourceLists);
}
