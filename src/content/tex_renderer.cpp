#include "content/tex_renderer.h"

#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <utility>

namespace {

const QString katexDir = QStringLiteral("/usr/share/javascript/katex/");

QLoggingCategory::CategoryFilter previousFilter = nullptr;

// The engine's compiler warns about KaTeX's bundle (variables used before their declaration), which is
// noise to us. A chained filter quiets just that category and leaves other logging rules alone.
void quietJsCompiler(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtWarningMsg, false);
    }
}

// Card TeX reaches KaTeX only as an argument, never as script text. Decks come from other people:
// trust stays off (no links, classes or images), expansions are capped so a self-expanding macro
// fails instead of hanging, sizes are capped so one \rule cannot cover the page, and fresh macros
// keep one card's \gdef out of the next.
const QString typesetFunction = QStringLiteral(R"JS(
(function (source) {
    try {
        return { html: katex.renderToString(source, {
            displayMode: true,
            output: "html",
            throwOnError: true,
            trust: false,
            maxExpand: 1000,
            maxSize: 100,
            macros: {}
        }) };
    } catch (e) {
        return { error: e instanceof Error ? String(e.message) : String(e) };
    }
})
)JS");

// Returns what went wrong, or an empty string with typeset set.
QString loadKatex(QJSEngine &engine, const QString &script, const QString &path, QJSValue &typeset)
{
    // The bundle puts katex on the global object when neither module nor define exists.
    const QJSValue loaded = engine.evaluate(script, path);
    if (loaded.isError())
        return QStringLiteral("%1 (%2, line %3)")
            .arg(loaded.toString(), path, loaded.property(QStringLiteral("lineNumber")).toString());
    const QJSValue katex = engine.globalObject().property(QStringLiteral("katex"));
    if (!katex.property(QStringLiteral("renderToString")).isCallable())
        return path + QStringLiteral(" does not define katex.renderToString");
    typeset = engine.evaluate(typesetFunction);
    return typeset.isCallable() ? QString() : typeset.toString();
}

// Running time of a thread so far.
std::chrono::nanoseconds runningTime(clockid_t clock)
{
    timespec now = {};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

clockid_t thisThreadsClock()
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    ::pthread_getcpuclockid(::pthread_self(), &clock);
    return clock;
}

} // namespace

// Interrupts an evaluation that runs past its time, counted in the running time of the
// thread that evaluates. The engine checks the flag as it runs, so a formula stuck in KaTeX
// ends within moments of its limit.
struct TexRenderer::Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    QJSEngine *running = nullptr;  // the engine while it evaluates
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;  // of the evaluating thread
    std::chrono::nanoseconds until{};
    bool timedOut = false;
    bool interrupted = false;  // until resume()
    bool stop = false;
    std::thread thread{[this] { watch(); }};

    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void watch()
    {
        std::unique_lock lock(mutex);
        while (!stop) {
            if (!running || timedOut) {
                wake.wait(lock);
                continue;
            }
            const auto left = until - runningTime(clock);
            if (left <= std::chrono::nanoseconds::zero()) {
                timedOut = true;
                running->setInterrupted(true);
                continue;
            }
            // A thread runs no faster than the clock on the wall: look again once that much has passed.
            wake.wait_for(lock, left);
        }
    }
};

TexRenderer::TexRenderer(QString scriptPath, TexLimits limits)
    : scriptPath_(std::move(scriptPath)), limits_(limits), watchdog_(std::make_unique<Watchdog>())
{
}

TexRenderer::~TexRenderer()
{
    watchdog_.reset();  // it may hold the engine to interrupt it
}

void TexRenderer::startBudget(qint64 ms)
{
    budgetEnd_ = runningTime(thisThreadsClock()) + std::chrono::milliseconds(ms);
}

void TexRenderer::clearBudget() { budgetEnd_ = std::chrono::nanoseconds::max(); }

void TexRenderer::interrupt()
{
    std::lock_guard lock(watchdog_->mutex);
    watchdog_->interrupted = true;
    if (watchdog_->running)
        watchdog_->running->setInterrupted(true);
}

void TexRenderer::resume()
{
    std::lock_guard lock(watchdog_->mutex);
    watchdog_->interrupted = false;
}

QString TexRenderer::defaultScriptPath()
{
    return katexDir + QStringLiteral("katex.min.js");
}

QString TexRenderer::katexCssUrl()
{
    return QUrl::fromLocalFile(katexDir + QStringLiteral("katex.min.css")).toString();
}

void TexRenderer::load()
{
    loadTried_ = true;
    QFile file(scriptPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ =
            QStringLiteral("The TeX typesetter could not be loaded: %1: %2").arg(scriptPath_, file.errorString());
        return;
    }
    static std::once_flag quieted;
    std::call_once(quieted, [] { previousFilter = QLoggingCategory::installFilter(quietJsCompiler); });

    engine_ = std::make_unique<QJSEngine>();
    const QString problem = loadKatex(*engine_, QString::fromUtf8(file.readAll()), scriptPath_, typeset_);
    if (!problem.isEmpty()) {
        loadError_ = QStringLiteral("The TeX typesetter could not be loaded: ") + problem;
        typeset_ = QJSValue();
        engine_.reset();
    }
}

TexRenderer::Output TexRenderer::render(const QString &tex)
{
    if (!loadTried_)
        load();
    if (!loadError_.isEmpty())
        return {QString(), loadError_};

    if (tex.size() > limits_.sourceLength)
        return {QString(), QStringLiteral("Formula too long to typeset: %1 characters, at most %2.")
                               .arg(tex.size())
                               .arg(limits_.sourceLength)};
    if (const Output *known = recent_.object(tex))
        return *known;
    Output output;
    switch (typesetWatched(tex, output)) {
    case Ending::Interrupted:
        return {QString(), QStringLiteral("Formula not typeset: the card changed.")};
    case Ending::TooSlow:
        // Not remembered: on a busy machine the same formula may well fit next time.
        return {QString(), QStringLiteral("Formula took too long to typeset.")};
    case Ending::Finished:
        if (output.html.size() > limits_.outputLength)
            output = {QString(), QStringLiteral("Formula too large to show.")};
        break;
    }
    recent_.insert(tex, new Output(output));
    return output;
}

TexRenderer::Ending TexRenderer::typesetWatched(const QString &tex, Output &output)
{
    Watchdog &watchdog = *watchdog_;
    {
        std::lock_guard lock(watchdog.mutex);
        if (watchdog.interrupted)
            return Ending::Interrupted;
        const clockid_t clock = thisThreadsClock();
        const auto now = runningTime(clock);
        if (now >= budgetEnd_)
            return Ending::TooSlow;
        watchdog.running = engine_.get();
        watchdog.timedOut = false;
        watchdog.clock = clock;
        watchdog.until = std::min(budgetEnd_, now + std::chrono::milliseconds(limits_.typesetMs));
    }
    watchdog.wake.notify_all();
    output = typeset(tex);
    std::lock_guard lock(watchdog.mutex);
    watchdog.running = nullptr;
    engine_->setInterrupted(false);
    if (watchdog.interrupted)
        return Ending::Interrupted;
    return watchdog.timedOut ? Ending::TooSlow : Ending::Finished;
}

TexRenderer::Output TexRenderer::typeset(const QString &tex)
{
    const QJSValue result = typeset_.call(QJSValueList{tex});
    if (result.isError())
        return {QString(), result.toString()};
    const QJSValue html = result.property(QStringLiteral("html"));
    if (html.isString())
        return {html.toString(), QString()};
    QString error = result.property(QStringLiteral("error")).toString();
    if (error.isEmpty())
        error = QStringLiteral("TeX could not be typeset");
    return {QString(), error};
}
