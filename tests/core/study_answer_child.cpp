// Studies the first deck and answers its first three cards, printing each answered
// card's identifier and due time and then "answered"; then runs, as the program
// does, until it is killed.
#include "core/records/deck.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SystemClock clock;
    AppState state(app.arguments().value(1), clock);
    SessionData &sesD = state.sesD;
    startStudySession(sesD, *sesD.treeManager.tree->list->at(0).deck());
    // Hard, Good, Easy: none of them brings the card back in this study.
    for (const qint64 position : {1, 2, 3}) {
        const CardPtr card = sesD.sourceCards[sesD.cardIndex];
        gradeCard(sesD, state.globals, position);
        std::printf("%s %lld\n", card->uniqueId.toUtf8().constData(), static_cast<long long>(card->nextStudyTime));
    }
    std::puts("answered");
    std::fflush(stdout);
    return app.exec();
}
