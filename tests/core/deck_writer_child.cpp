// Keeps adding a card to the first deck and waiting for its write, marking each
// write's start ("w") and end ("d") on stdout, until it is killed.
#include "core/records/deck.h"
#include "gui/session/app_state.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SystemClock clock;
    AppState state(app.arguments().value(1), clock);
    TreeManager &tree = state.sesD.treeManager;
    const ItemId deckId = tree.tree->list->at(0).uniqueId();
    for (int n = 0;; ++n) {
        std::fputc('w', stdout);
        std::fflush(stdout);
        tree.tryAddCard(QNCard("added " + QByteArray::number(n), "back"), deckId, {}, {});
        state.store.writer().waitForIdle();
        std::fputc('d', stdout);
        std::fflush(stdout);
    }
}
