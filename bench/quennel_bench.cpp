// Load, edit, row, study and memory costs of one large deck: 100,000 cards in 1,000
// sub-decks of a single top-level deck; then start-up, memory and edits of fresh
// processes on collections of 100,000 and 1,000,000 cards. Prints one "name: value"
// line per figure.
#include "cold_start.h"
#include "optimize_figures.h"
#include "content/tex_renderer.h"
#include "core/records/deck.h"
#include "core/scheduling/fsrs.h"
#include "core/scheduling/spaced_review.h"
#include "core/storage/content_file_reader.h"
#include "core/storage/progress_file.h"
#include "core/system/memory_policy.h"
#include "gui/card_editor.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "gui/tex_viewer.h"
#include "scale_collection.h"
#include "sharing/sharing_services.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QWebEngineView>
#include <QAbstractItemView>
#include <QScrollArea>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <simdjson.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int subDeckCount = 1000;
constexpr int cardsPerSubDeck = 100;
constexpr int loadRuns = 7;
constexpr int editRuns = 20;
constexpr int rowRuns = 20;
constexpr int studyPresses = 100;
constexpr double bytesPerMb = 1048576.0;  // figures are in MiB
const QString deckName = QStringLiteral("Large Collection");

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template<class Body>
double medianMs(int runs, Body body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(msBetween(start, Clock::now()));
    }
    return median(std::move(times));
}

// Resident memory after handing freed heap pages back, so only live data counts.
double residentMb()
{
    malloc_trim(0);
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / bytesPerMb;
}

// Short markup with a formula, varied per card like real notes.
QNCard makeCard(int n, std::mt19937 &random)
{
    static const char *const terms[] = {
        "eigenvalue", "isotope", "enzyme", "tariff", "sonnet", "résumé", "λ-calculus", "osmosis", "integral",
        "ligand", "monopoly", "haiku", "entropy", "allele", "torque", "Fourier series", "déjà vu", "subjunctive",
    };
    static const char *const fronts[] = {
        "What is <b>%s %d</b>? <tex>\\frac{%d}{%d}</tex>",
        "Define <i>%s</i> %d:<br><tex>\\sum_{k=1}^{%d} k^{%d}</tex>",
        "<b>%s</b> #%d: evaluate <tex>\\int_0^{%d} x^{%d}\\,dx</tex>",
        "Rule for <u>%s</u> %d: <tex>n=%d, p=%d</tex>",
    };
    static const char *const backs[] = {
        "<i>%s %d</i> is <tex>x^{%d}+%d</tex>",
        "%s: <tex>\\sqrt{%d}\\approx %d.%d</tex>",
        "<b>%s</b>: <tex>e^{i\\pi %d} = %d/%d</tex>",
    };
    const auto pick = [&random](int count) { return int(random() % unsigned(count)); };
    char front[256];
    char back[256];
    std::snprintf(front, sizeof front, fronts[pick(std::size(fronts))], terms[pick(std::size(terms))], n,
                  n % 997 + 1, pick(9) + 2);
    std::snprintf(back, sizeof back, backs[pick(std::size(backs))], terms[pick(std::size(terms))], n, pick(90) + 2,
                  pick(99) + 1);
    return QNCard(front, back, 0);
}

DeckPtr makeCollection()
{
    std::mt19937 random(12345);
    auto top = std::make_shared<Deck>(deckName);
    top->list->reserve(subDeckCount);
    for (int d = 0; d < subDeckCount; ++d) {
        auto sub = std::make_shared<Deck>(QStringLiteral("Chapter %1").arg(d + 1));
        sub->list->reserve(cardsPerSubDeck);
        for (int c = 0; c < cardsPerSubDeck; ++c)
            sub->list->push_back(std::make_shared<QNCard>(makeCard(d * cardsPerSubDeck + c, random)));
        top->list->push_back(std::move(sub));
    }
    return top;
}

// Writes the collection where the program keeps it; returns the content file.
QString writeCollection(const QString &appDirectory)
{
    const QString folder = appDirectory + QStringLiteral("/saves/") + SaveNLoad::getDeckSaveName(deckName);
    QDir().mkpath(folder + QStringLiteral("/assets"));
    QFile file(folder + QStringLiteral("/content.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(makeCollection()->toJson()) < 0)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

double simdjsonParseMs(const QString &path)
{
    simdjson::padded_string json;
    if (simdjson::padded_string::load(path.toStdString()).get(json) != simdjson::SUCCESS)
        qFatal("cannot read %s", qPrintable(path));
    simdjson::dom::parser parser;
    const auto parse = [&] {
        if (parser.parse(json).error() != simdjson::SUCCESS)
            qFatal("invalid JSON in %s", qPrintable(path));
    };
    parse();  // sizes the parser's buffers
    return medianMs(loadRuns, parse);
}

// Merges the small blocks the previous run's tree freed, so a run does not pay
// for the last one's clean-up; the program itself loads once, into a fresh heap.
void settleHeap()
{
    static void *volatile block;  // volatile, so the compiler keeps the pair
    block = malloc(1 << 20);
    free(block);
}

double loadMs(const QString &appDirectory)
{
    std::vector<double> times;
    for (int i = 0; i <= loadRuns; ++i) {
        settleHeap();
        SaveNLoad store(appDirectory);
        const auto start = Clock::now();
        const LoadedTree loaded = store.loadTree();
        const auto end = Clock::now();
        if (loaded.tree->list->size() != 1 || !loaded.problems.isEmpty())
            qFatal("the collection did not load");
        if (i > 0)  // the first run warms the file cache and the heap
            times.push_back(msBetween(start, end));
    }
    return median(std::move(times));
}

double rssMbOfLoadedTree(const QString &appDirectory)
{
    const double before = residentMb();
    SaveNLoad store(appDirectory);
    const LoadedTree loaded = store.loadTree();  // alive until measured
    return residentMb() - before;
}

struct EditTimes {
    double uiMs;
    double writeMs;
};

// Adds cards to the last sub-deck; each write drains before the next edit starts.
EditTimes editMs(TreeManager &trees)
{
    const ItemId target = trees.tree->list->front().deck()->list->back().uniqueId();
    std::mt19937 random(6789);
    std::vector<double> ui;
    std::vector<double> written;
    for (int i = 0; i < editRuns; ++i) {
        const QNCard card = makeCard(subDeckCount * cardsPerSubDeck + i, random);
        const auto start = Clock::now();
        trees.tryAddCard(card, target, {}, {});
        const auto edited = Clock::now();
        trees.store().writer().waitForIdle();
        const auto done = Clock::now();
        ui.push_back(msBetween(start, edited));
        written.push_back(msBetween(start, done));
    }
    return {median(std::move(ui)), median(std::move(written))};
}

double rowsMs(TreeManager &trees)
{
    std::vector<double> times;
    for (int i = 0; i < rowRuns; ++i) {
        const auto start = Clock::now();
        const QList<DisplayInfo> rows = trees.getDisplayInfo();
        times.push_back(msBetween(start, Clock::now()));
        if (rows.size() < subDeckCount * (cardsPerSubDeck + 1))
            qFatal("collapsed decks in the row list");
    }
    return median(std::move(times));
}

// A command on the list (collapsing a sub-deck) until the main screen shows the
// result: the rows rebuilt and the visible ones laid out and painted.
double listRebuildMs(AppState &state)
{
    ContentServices content;
    SharingServices sharing(OAuthConfig::load({}, {}).value(), state.store, [](const QUrl &) { return false; });
    MyApp window(state, content, sharing.client());
    window.resize(1300, 900);
    window.show();
    auto *list = window.findChild<QAbstractItemView *>(QStringLiteral("deckList"));
    const ItemId subDeck = state.sesD.treeManager.tree->list->front().deck()->list->front().uniqueId();
    QCoreApplication::processEvents();
    return medianMs(rowRuns, [&] {
        state.sesD.treeManager.trySwitchHiddenBoolean(subDeck);
        window.home()->rebuild();
        list->doItemsLayout();
        list->viewport()->repaint();
    });
}

// KaTeX's render of a medium formula, once the typesetter is loaded.
double texMs()
{
    TexRenderer tex;
    // The same formula with another lower bound each time: a repeated one comes from the renderer's cache.
    const QString formula = QStringLiteral("\\int_%1^1 \\frac{x^2}{\\sqrt{1+x^2}}\\,dx = \\sum_{n=0}^{\\infty} a_n");
    if (!tex.render(formula.arg(0)).error.isEmpty())
        qFatal("the typesetter does not work");
    int run = 0;
    return medianMs(50, [&] { tex.render(formula.arg(++run)); });
}

// Calls `painted` whenever a widget it filters is painted.
struct PaintWatch : QObject {
    std::function<void()> painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted();
        return false;
    }
};

// A keystroke in the editor until the preview has painted the new text: a card with three
// formulas and two pictures, in a deck whose assets folder holds 10,000 files.
double previewMs(const QString &appDirectory)
{
    const SystemClock clock;
    AppState state(appDirectory + QStringLiteral("/preview"), clock);
    state.sesD.treeManager.addDeck(Deck(QStringLiteral("Pictures")));
    const Item deck = state.sesD.treeManager.tree->list->back();
    state.store.writer().waitForIdle();
    const QString assets = state.store.assetsFolderOf(deck);
    QDir().mkpath(assets);
    for (int i = 0; i < 10000; ++i) {
        QFile file(assets + QStringLiteral("/%1-sound%2.mp3").arg(i, 32, 10, QLatin1Char('0')).arg(i));
        file.open(QIODevice::WriteOnly);
    }
    QImage picture(64, 48, QImage::Format_RGB32);
    const QString keys[] = {QString(32, QLatin1Char('7')), QString(32, QLatin1Char('8'))};
    for (const QString &key : keys) {
        picture.fill(Qt::darkGreen);
        picture.save(assets + QLatin1Char('/') + key + QStringLiteral("-picture.png"));
    }
    state.sesD.viewedId = deck.uniqueId();
    const QString front = "<b>Areas</b><tex>\\int_0^1 x^2\\,dx = \\frac{1}{3}</tex><img src=\"!!!!!" + keys[0] +
                          "!!!!!\"><tex>\\sum_{n=1}^{\\infty} \\frac{1}{n^2} = \\frac{\\pi^2}{6}</tex>"
                          "<img src=\"!!!!!" + keys[1] + "!!!!!\"><tex>e^{i\\pi} + 1 = 0</tex>";

    ContentServices content;
    TextFieldWithMathJaxPreview editor(state.sesD, QNCard(front.toUtf8()), content);
    editor.resize(850, 400);
    editor.show();
    auto *field = editor.findChild<QPlainTextEdit *>(QStringLiteral("frontField"));
    auto *preview = editor.findChild<TexViewer *>(QStringLiteral("frontPreview"));
    auto *view = preview->findChild<QWebEngineView *>();
    field->setFocus();
    field->moveCursor(QTextCursor::End);

    // Does what changes the face, then waits for the preview's outcome and for a frame of
    // the page painted since (it may come before the outcome is reported, or after).
    const auto changeAndWait = [&](const std::function<void()> &change) {
        QEventLoop loop;
        QWidget *surface = view->focusProxy();
        bool painted = !surface;  // the first page has no surface to watch yet
        bool shown = false;
        PaintWatch watch;
        watch.painted = [&] {
            painted = true;
            if (shown)
                loop.quit();
        };
        if (surface)
            surface->installEventFilter(&watch);
        const auto onShown = QObject::connect(preview, &TexViewer::shown, &loop, [&] {
            shown = true;
            if (painted)
                loop.quit();
        });
        QTimer::singleShot(10000, &loop, [&] { qFatal("the preview did not show the change"); });
        change();
        loop.exec();
        QObject::disconnect(onShown);
    };
    changeAndWait([] {});  // the first render loads the typesetter and the page
    changeAndWait([&] { field->insertPlainText(QStringLiteral("y")); });

    return medianMs(20, [&] {
        changeAndWait([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QCoreApplication::sendEvent(field, &press);
        });
    });
}

struct StudyTimes {
    double startMs;  // a double tap on the deck until its first face is painted
    double flipMs;  // Space until the back is painted
    double gradeMs;  // a grade key until the next front is painted
    double flipFobMs;  // Space until the back is painted under its front
};

// Waits until every face viewer the press left on show has its latest face on screen,
// and the window has painted since.
void pressAndWaitForFaces(QWidget *window, const std::function<void()> &press)
{
    QEventLoop loop;
    bool facesCurrent = false;
    const auto allCurrent = [window] {
        const auto viewers = window->findChildren<TexViewer *>();
        return std::all_of(viewers.begin(), viewers.end(),
                           [window](TexViewer *v) { return !v->isVisibleTo(window) || v->isCurrent(); });
    };
    PaintWatch watch;
    watch.painted = [&] {
        if (facesCurrent)
            loop.quit();
    };
    QTimer::singleShot(20000, &loop, [] { qFatal("the study did not show the next face"); });
    QList<QMetaObject::Connection> connections;
    QTimer::singleShot(0, &loop, [&] {
        press();
        facesCurrent = allCurrent();
        for (QWidget *child : window->findChildren<QWidget *>())
            child->installEventFilter(&watch);
        for (TexViewer *viewer : window->findChildren<TexViewer *>())
            connections.append(QObject::connect(viewer, &TexViewer::shown, &loop, [&] { facesCurrent = allCurrent(); }));
    });
    loop.exec();
    for (const auto &connection : connections)
        QObject::disconnect(connection);
}

// The study of the 100,000-card deck in the main window at its default size: medians of
// flips and grades pressed by keys, each measured until the face is on screen.
StudyTimes studyMs(AppState &state)
{
    ContentServices content;
    SharingServices sharing(OAuthConfig::load({}, {}).value(), state.store, [](const QUrl &) { return false; });
    MyApp window(state, content, sharing.client());
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    const ItemId deck = state.sesD.treeManager.tree->list->front().uniqueId();
    const auto key = [&](Qt::Key k) { return [&window, k] { QTest::keyClick(&window, k); }; };

    StudyTimes times{};
    // The first study in the process, as a user meets it: the quickest double tap comes
    // half a second after the list is on screen.
    QTest::qWait(500);
    const auto start = Clock::now();
    pressAndWaitForFaces(&window, [&] { window.home()->studyDeck(deck); });
    times.startMs = msBetween(start, Clock::now());

    std::vector<double> flips;
    std::vector<double> grades;
    std::vector<double> fobFlips;
    for (int i = 0; i < 2 * studyPresses; ++i) {
        const bool withFront = i >= studyPresses;
        state.globals.frontOnBack = withFront;
        auto start = Clock::now();
        pressAndWaitForFaces(&window, key(Qt::Key_Space));
        (withFront ? fobFlips : flips).push_back(msBetween(start, Clock::now()));
        start = Clock::now();
        pressAndWaitForFaces(&window, key(Qt::Key_3));
        grades.push_back(msBetween(start, Clock::now()));
    }
    times.flipMs = median(std::move(flips));
    times.gradeMs = median(std::move(grades));
    times.flipFobMs = median(std::move(fobFlips));
    return times;
}

// One grade turned into a card's next memory, in microseconds: the mean over cards of
// every state and age, each answered with every grade minutes or weeks after its last
// review.
double scheduleUs()
{
    constexpr int cardCount = 20'000;
    constexpr qint64 msPerMinute = 60'000;
    std::mt19937 random(7);
    const auto grade = [&random] { return Fsrs::Grade(std::uniform_int_distribution<int>(1, 4)(random)); };
    const auto delay = [&random] {
        return random() % 2 ? qint64(random() % 30) * msPerMinute : qint64(random() % (40 * 1440)) * msPerMinute;
    };
    std::vector<Fsrs::Memory> cards(cardCount);
    std::vector<qint64> times(cardCount);
    for (int i = 0; i < cardCount; ++i) {
        qint64 time = 1'700'000'000'000;
        for (int review = int(random() % 16); review > 0; --review) {
            time += delay();
            cards[size_t(i)] = Fsrs::review(cards[size_t(i)], grade(), time);
        }
        times[size_t(i)] = time + delay();
    }
    volatile double sink = 0;
    const double ms = medianMs(7, [&] {
        double sum = 0;
        for (size_t i = 0; i < cards.size(); ++i)
            for (int g = 1; g <= 4; ++g)
                sum += Fsrs::review(cards[i], Fsrs::Grade(g), times[i]).stability;
        sink = sum;
    });
    return ms * 1000 / (4.0 * cardCount);
}

struct UiBlock {
    double wall = 0;  // between two turns of the event loop
    double cpu = 0;  // of the UI thread in that time: the same unless other work took the processor
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest single block of the UI thread while a card face with 100 KB of TeX is shown,
// once as one formula and once as many: a timer that fires whenever the event loop is free
// measures the gaps between its turns, from the content set to the face on screen.
UiBlock texUiBlockMs(const QString &appDirectory)
{
    const SystemClock clock;
    AppState state(appDirectory + QStringLiteral("/long-tex"), clock);
    state.sesD.treeManager.addDeck(Deck(QStringLiteral("Long")));
    state.sesD.viewedId = state.sesD.treeManager.tree->list->back().uniqueId();
    const QString nested = QStringLiteral("\\underbrace{\\overbrace{x}^{a}}_{b}");
    const QString sum = QStringLiteral("\\sum_{k=1}^{n} \\frac{k^2+1}{\\sqrt{k+%1}} + \\int_0^1 x^{%1}\\,dx");
    QString oneFormula = QStringLiteral("<tex>");
    while (oneFormula.size() < 100 * 1024)
        oneFormula += nested;
    oneFormula += QStringLiteral("</tex>");
    QString manyFormulas;
    for (int i = 0; manyFormulas.size() < 100 * 1024; ++i)
        manyFormulas += QStringLiteral("<tex>") + sum.arg(i) + QStringLiteral("</tex>");

    ContentServices content;
    QScrollArea area;  // as on the study panel
    area.setWidgetResizable(true);
    auto *viewer = new TexViewer(state.sesD, content);
    area.setWidget(viewer);
    area.resize(800, 600);
    area.show();
    // The first face loads the page; what is measured is a face shown after another.
    {
        QEventLoop loop;
        QObject::connect(viewer, &TexViewer::shown, &loop, &QEventLoop::quit);
        viewer->setContent(QStringLiteral("<i>first</i>"));
        loop.exec();
    }
    UiBlock longest;
    for (const QString &face : {oneFormula, manyFormulas}) {
        QEventLoop loop;
        std::optional<Clock::time_point> shownAt;
        const auto onShown = QObject::connect(viewer, &TexViewer::shown, &loop, [&] { shownAt = Clock::now(); });
        QTimer beat;
        beat.setInterval(0);
        auto last = Clock::now();
        double lastCpu = threadCpuMs();
        QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            longest.wall = std::max(longest.wall, msBetween(last, now));
            longest.cpu = std::max(longest.cpu, cpu - lastCpu);
            lastCpu = cpu;
            last = now;
            if (shownAt && msBetween(*shownAt, now) > 300)  // the face painted, and a while after
                loop.quit();
        });
        beat.start();
        viewer->setContent(face);
        loop.exec();
        QObject::disconnect(onShown);
    }
    return longest;
}

void print(const char *name, double value) { std::printf("%s: %.2f\n", name, value); }

// Reading every deck's progress with every card studied three times under spaced
// scheduling, against reading the decks, in the order of start-up: each deck's
// progress right after its content, into the cards just read.
struct ProgressLoad {
    double progressMs = 0;
    double contentMs = 0;
};

ProgressLoad progressLoadMs(AppState &state)
{
    QNCard studied;
    const qint64 firstAnswer = 1'800'000'000'000;
    SpacedReview::answer(studied, Fsrs::Grade::Good, firstAnswer);
    SpacedReview::answer(studied, Fsrs::Grade::Good, firstAnswer + 600'000);
    SpacedReview::answer(studied, Fsrs::Grade::Hard, firstAnswer + 3 * 86'400'000);
    std::vector<QString> folders;
    for (const Item &top : *state.sesD.treeManager.tree->list) {
        const QString folder = state.store.getDeckSaveDirectory(state.store.folderOf(top));
        ProgressFile::Entries dues;
        forEachCard(top, [&dues, &studied](QNCard &card) {
            dues.push_back({card.uniqueId, studied.nextStudyTime, studied.progress});
        });
        QFile file(folder + QStringLiteral("/progress.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(ProgressFile::toJson(dues)) < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
        folders.push_back(folder);
    }
    ProgressLoad load;
    ContentFileReader reader;
    std::vector<Item> read;
    for (const QString &folder : folders) {
        const auto start = Clock::now();
        auto item = reader.read(folder + QStringLiteral("/content.json"));
        if (!item.ok())
            qFatal("cannot read %s", qPrintable(folder));
        const auto contentDone = Clock::now();
        const auto progress = ProgressFile::readFile(folder + QStringLiteral("/progress.json"));
        ProgressFile::apply(item.value(), progress.value());
        load.contentMs += msBetween(start, contentDone);
        load.progressMs += msBetween(contentDone, Clock::now());
        read.push_back(std::move(item.value()));
    }
    return load;
}

// The figures of a collection too large to keep beside the others: measured in a
// process of their own, whose output is handed on.
int runAtScale(int argc, char **argv, const QString &appDirectory)
{
    QApplication app(argc, argv);
    const SystemClock clock;
    AppState state(appDirectory, clock);
    const ProgressLoad progress = progressLoadMs(state);
    // All top-level decks in one, studied as a single deck of every card.
    Deck everything(QStringLiteral("everything"));
    for (const Item &item : *state.sesD.treeManager.tree->list)
        everything.list->push_back(item);
    const auto start = Clock::now();
    startStudySession(state.sesD, everything);
    const double studyStart = msBetween(start, Clock::now());
    endStudySession(state.sesD);

    const EditTimes edit = editMs(state.sesD.treeManager);
    const double listRebuild = listRebuildMs(state);
    print("list_rebuild_ms_1m", listRebuild);
    print("edit_ui_ms_1m", edit.uiMs);
    print("write_ms_1m", edit.writeMs);
    print("study_start_ms_1m", studyStart);
    print("progress_load_ms_1m", progress.progressMs);
    print("content_load_ms_1m", progress.contentMs);
    return 0;
}

// The start-up and memory of a fresh process on collections of 100,000 and 1,000,000
// cards, and the figures of working on the larger one.
QByteArray scaleFigures(const QString &benchProgram, const QString &workDirectory)
{
    QByteArray out;
    const auto add = [&out](const char *name, double value) {
        out += QByteArray(name) + ": " + QByteArray::number(value, 'f', 2) + '\n';
    };
    const QString small = workDirectory + QStringLiteral("/scale-100k");
    const QString large = workDirectory + QStringLiteral("/scale-1m");
    writeScaleCollection(small, 100'000);
    const ColdStart smallStart = measureColdStart(benchProgram, small, 3);
    writeScaleCollection(large, 1'000'000);
    const ColdStart largeStart = measureColdStart(benchProgram, large, 3);
    add("cold_start_ms_100k", smallStart.ms);
    add("cold_start_ms", largeStart.ms);
    add("cold_start_ratio_1m_100k", largeStart.ms / smallStart.ms);
    add("peak_rss_mb_100k", smallStart.peakMb);
    add("peak_rss_mb_1m", largeStart.peakMb);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(benchProgram, {QStringLiteral("--at-scale"), large});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        qFatal("the figures at scale were not measured");
    return out + child.readAllStandardOutput();
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // The large collections alone, to profile the program on them.
    if (argc == 4 && qstrcmp(argv[1], "--write-collection") == 0) {
        writeScaleCollection(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
        return 0;
    }
    // The fit of the scheduler's weights alone.
    if (argc == 2 && qstrcmp(argv[1], "--optimize") == 0) {
        QCoreApplication app(argc, argv);
        const OptimizeFigures optimize = optimizeFigures();
        print("optimize_ms_100k", optimize.ms);
        if (optimize.ratio > 0)
            print("optimize_ratio_fsrs_rs", optimize.ratio);
        return 0;
    }
    if (argc == 3 && qstrcmp(argv[1], "--cold-start") == 0)
        return runColdStart(1, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--at-scale") == 0) {
        keepFreedMemoryForReuse();
        prepareContentRendering();
        return runAtScale(1, argv, QString::fromLocal8Bit(argv[2]));
    }
    keepFreedMemoryForReuse();  // as the program does
    prepareContentRendering();
    QApplication app(argc, argv);
    QTemporaryDir directory;
    if (!directory.isValid())
        qFatal("cannot create a temporary folder");
    const QString appDirectory = directory.path();
    const QString contentPath = writeCollection(appDirectory);

    const double fileMb = double(QFile(contentPath).size()) / bytesPerMb;
    const double rssMb = rssMbOfLoadedTree(appDirectory);
    const double parseMs = simdjsonParseMs(contentPath);
    const double treeLoadMs = loadMs(appDirectory);

    const SystemClock clock;
    AppState state(appDirectory, clock);
    const EditTimes edit = editMs(state.sesD.treeManager);
    const double rows = rowsMs(state.sesD.treeManager);
    const double listRebuild = listRebuildMs(state);
    const double tex = texMs();
    const double preview = previewMs(appDirectory);
    const UiBlock texUiBlock = texUiBlockMs(appDirectory);
    const StudyTimes study = studyMs(state);
    const double schedule = scheduleUs();
    const OptimizeFigures optimize = optimizeFigures();
    const QByteArray atScale = scaleFigures(QCoreApplication::applicationFilePath(), appDirectory);

    print("file_mb", fileMb);
    print("simdjson_parse_ms", parseMs);
    print("load_ms", treeLoadMs);
    print("load_ratio", treeLoadMs / parseMs);
    print("edit_ui_ms", edit.uiMs);
    print("write_ms", edit.writeMs);
    print("rows_ms", rows);
    print("rss_mb_per_file_mb", rssMb / fileMb);
    print("list_rebuild_ms", listRebuild);
    print("tex_ms", tex);
    print("preview_ms", preview);
    print("tex_ui_block_ms", texUiBlock.wall);
    print("tex_ui_block_cpu_ms", texUiBlock.cpu);
    print("study_start_ms", study.startMs);
    print("flip_ms", study.flipMs);
    print("grade_ms", study.gradeMs);
    print("flip_fob_ms", study.flipFobMs);
    print("schedule_us", schedule);
    print("optimize_ms_100k", optimize.ms);
    if (optimize.ratio > 0)
        print("optimize_ratio_fsrs_rs", optimize.ratio);
    std::fputs(atScale.constData(), stdout);
    return 0;
}
