#pragma once

#include <QCache>
#include <QJSValue>
#include <QString>

#include <chrono>
#include <memory>

class QJSEngine;

// Bounds on one formula. Decks come from other people, and KaTeX's time and output
// grow quickly with the source: 40 KB of "x+" takes seconds, nested braces give megabytes.
struct TexLimits {
    qsizetype sourceLength = 8000;  // characters
    qsizetype outputLength = 1 << 20;  // characters of HTML
    int typesetMs = 2000;  // of the typesetting thread's own running time
};

// Typesets TeX in display style with KaTeX, loaded once on first use.
// A QJSEngine runs on one thread only, so a renderer is used and destroyed on a single thread;
// give each thread that typesets its own renderer. interrupt() and resume() may be called from
// any thread.
class TexRenderer {
public:
    struct Output {
        QString html;
        QString error;
    }; // exactly one is set

    explicit TexRenderer(QString scriptPath = defaultScriptPath(), TexLimits limits = {});
    ~TexRenderer();
    TexRenderer(const TexRenderer &) = delete;
    TexRenderer &operator=(const TexRenderer &) = delete;

    // Display style; error = KaTeX's message when the source does not parse, or a short
    // message when the formula is past the limits. The same source gives the same output.
    Output render(const QString &tex);
    // Loads the typesetter now rather than at the first formula.
    void warmUp()
    {
        if (!loadTried_)
            load();
    }

    // Formulas typeset once the calling thread has run `ms` from now fail as too slow: the
    // budget of a whole card face. Running time, not wall time, so a busy machine does not
    // make a card that fits fail.
    void startBudget(qint64 ms);
    void clearBudget();
    // Aborts the formula being typeset and fails every later one until resume(): the
    // face it belongs to is no longer wanted.
    void interrupt();
    void resume();

    static QString defaultScriptPath();
    // File URL of katex.min.css for the page that shows the HTML.
    static QString katexCssUrl();

private:
    struct Watchdog;
    enum class Ending { Finished, TooSlow, Interrupted };

    void load();
    Output typeset(const QString &tex);
    Ending typesetWatched(const QString &tex, Output &output);

    QString scriptPath_;
    TexLimits limits_;
    std::chrono::nanoseconds budgetEnd_ = std::chrono::nanoseconds::max();  // in this thread's running time
    bool loadTried_ = false;
    QString loadError_;
    std::unique_ptr<QJSEngine> engine_;
    QJSValue typeset_; // declared after the engine so it is released first
    // The editor re-renders a card at every keystroke; its other formulas come from here.
    QCache<QString, Output> recent_{512};
    std::unique_ptr<Watchdog> watchdog_;  // declared last: stopped before the engine goes
};
