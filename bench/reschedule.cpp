// The UI thread's time for new scheduling parameters on one top-level deck of N cards in
// review, each with ten answers, progress kept: the walk that moves their due times and
// the collecting of the deck for progress.json; and for the statistics of the deck.
// Prints "name: value" lines.
#include "core/records/deck.h"
#include "core/scheduling/deck_statistics.h"
#include "core/scheduling/spaced_review.h"
#include "core/system/memory_policy.h"
#include "gui/session/app_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double median(std::vector<double> values)
{
    // `values` is a copy, so sorting leaves the caller's runs in order. An even count gives the
    // upper middle: six runs take index 3, the fourth smallest. The list must not be empty.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char *argv[])
{
    keepFreedMemoryForReuse();  // as the program does
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0, which leaves the deck empty.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100'000;
    QTemporaryDir directory;
    SettingsData settings;
    settings.rememberProgress = true;
    settings.spacedScheduling = true;
    {
        QFile file(directory.filePath(QStringLiteral("settings.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings.toJson()) < 0)
            qFatal("cannot write the settings");
    }
    SystemClock clock;
    AppState state(directory.path(), clock);
    TreeManager &trees = state.sesD.treeManager;
    {
        Deck deck(QStringLiteral("Big"));
        constexpr qint64 day = 86'400'000;
        // The last answer falls at most 9 * 40 + 29 = 389 days after this start, so all the
        // answers lie in the past.
        const qint64 start = clock.nowMilliseconds() - 400 * day;
        for (int i = 0; i < count; ++i) {
            auto card = std::make_shared<QNCard>("front " + QByteArray::number(i), "back " + QByteArray::number(i));
            // Answers 3 and 7 are Hard and the other eight Good; `i % 30` spreads the cards over
            // thirty days.
            for (int answer = 0; answer < 10; ++answer)
                SpacedReview::answer(*card, answer % 4 == 3 ? Fsrs::Grade::Hard : Fsrs::Grade::Good, start + (answer * 40 + i % 30) * day);
            deck.list->push_back(std::move(card));
        }
        trees.addDeck(deck);
    }
    // Writes queued by the setup must finish first, or they would run alongside the first
    // measurement.
    state.store.writer().waitForIdle();

    std::vector<double> moves;
    for (int run = 0; run < 6; ++run) {
        Fsrs::Parameters parameters = trees.fsrsParameters();
        // Alternating the value makes each run after the first a real change from the one before.
        parameters.desiredRetention = run % 2 == 0 ? 0.85 : 0.9;
        const auto start = Steady::now();
        trees.setFsrsParameters(parameters);
        // The time is taken before the wait, so the writer's remaining work is not counted, yet it
        // cannot spill into the next run.
        moves.push_back(msSince(start));
        state.store.writer().waitForIdle();
    }
    std::vector<double> statistics;
    const Deck &deck = *trees.tree->list->front().deck();
    for (int run = 0; run < 5; ++run) {
        const auto start = Steady::now();
        const DeckStatistics stats = DeckStatistics::of(deck, clock.nowMilliseconds(), trees.dueRule());
        statistics.push_back(msSince(start));
        // Reading the result keeps the computation from being dropped as unused.
        if (stats.answersOnDay.back() < 0)
            return 1;
    }
    std::printf("cards: %d\nnew parameters, median ms: %.1f\nstatistics, median ms: %.1f\n", count, median(moves),
                median(statistics));
    return 0;
}
