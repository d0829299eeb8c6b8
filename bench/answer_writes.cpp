// The UI thread's share of keeping a study's answers on disk, on one top-level deck of
// N cards all studied before: each answer, and the write a batch of answers starts
// (of the cards answered since progress.json was written whole), against collecting
// the whole deck for progress.json. Also how many writes 20 quick answers make and
// how soon they are on disk. Prints "name: value" lines.
#include "core/records/deck.h"
#include "core/scheduling/spaced_review.h"
#include "core/storage/progress_file.h"
#include "core/system/memory_policy.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    keepFreedMemoryForReuse();  // as the program does
    QCoreApplication app(argc, argv);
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
        const qint64 longAgo = clock.nowMilliseconds() - 400LL * 86'400'000;
        for (int i = 0; i < count; ++i) {
            auto card = std::make_shared<QNCard>("front " + QByteArray::number(i), "back " + QByteArray::number(i));
            SpacedReview::answer(*card, Fsrs::Grade::Good, longAgo);
            deck.list->push_back(std::move(card));
        }
        trees.addDeck(deck);
    }
    state.store.writer().waitForIdle();
    const Item top = trees.tree->list->front();
    const QString deckFolder = state.store.getDeckSaveDirectory(state.store.folderOf(top));
    const QString progress = deckFolder + QStringLiteral("/progress.json");
    const QString recent = deckFolder + QStringLiteral("/progress.recent.json");

    std::vector<double> collects, rebuilds;
    for (int run = 0; run < 5; ++run) {
        const auto start = Steady::now();
        const ProgressFile::Entries entries = ProgressFile::collect(top);
        collects.push_back(msSince(start));
        const QByteArray json = ProgressFile::toJson(entries);
        rebuilds.push_back(msSince(start));
    }

    startStudySession(state.sesD, *top.deck());
    if (state.sesD.studyCards.size() < 40)
        qFatal("too few cards due");
    std::vector<double> answers;
    ino_t inode = inodeOf(recent);
    for (int i = 0; i < 20; ++i) {
        const auto start = Steady::now();
        gradeCard(state.sesD, state.globals, 2);
        answers.push_back(msSince(start) * 1000);
    }
    // Every write replaces the file, so each one gives it a new inode.
    int writes = 0;
    QElapsedTimer waited, quiet;
    waited.start();
    quiet.start();
    const auto firstAnswerDone = Steady::now();
    double landedMs = 0;
    // Until the writes have settled: one, then a quiet spell of several delays.
    while (waited.elapsed() < 120'000 && (writes == 0 || quiet.elapsed() < 5000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (const ino_t now = inodeOf(recent); now != inode) {
            inode = now;
            if (++writes == 1)
                landedMs = msSince(firstAnswerDone);
            quiet.restart();
        }
    }
    // One more batch, of the 21 cards answered so far.
    gradeCard(state.sesD, state.globals, 2);
    auto start = Steady::now();
    state.store.writeAnswers();
    const double batchMs = msSince(start);
    state.store.writer().waitForIdle();
    const double batchWrittenMs = msSince(start);
    const double recentKb = double(QFileInfo(recent).size()) / 1024;
    // The end of the study writes the deck's progress whole.
    start = Steady::now();
    endStudySession(state.sesD);
    const double endMs = msSince(start);
    state.store.writer().waitForIdle();
    const double endWrittenMs = msSince(start);

    std::printf("cards: %d\n", count);
    std::printf("answer_ui_us: %.1f\n", median(answers));
    std::printf("batch_ui_ms: %.3f\n", batchMs);
    std::printf("batch_written_ms: %.1f\n", batchWrittenMs);
    std::printf("recent_file_kb: %.1f\n", recentKb);
    std::printf("writes_for_20_quick_answers: %d\n", writes);
    std::printf("answers_on_disk_after_ms: %.0f\n", landedMs);
    std::printf("study_end_ui_ms: %.1f\n", endMs);
    std::printf("study_end_written_ms: %.0f\n", endWrittenMs);
    std::printf("collect_ms: %.2f\n", median(collects));
    std::printf("collect_and_to_json_ms: %.2f\n", median(rebuilds));
    std::printf("progress_file_mb: %.1f\n", double(QFileInfo(progress).size()) / (1024 * 1024));
    return 0;
}
