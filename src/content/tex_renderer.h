#pragma once

#include <QCache>
#include <QJSValue>
#include <QString>

#include <memory>

class QJSEngine;

// Typesets TeX in display style with KaTeX, loaded once on first use.
// A QJSEngine runs on one thread only, so a renderer is used and destroyed on a single thread;
// give each thread that typesets its own renderer.
class TexRenderer {
public:
    struct Output {
        QString html;
        QString error;
    }; // exactly one is set

    explicit TexRenderer(QString scriptPath = defaultScriptPath());
    ~TexRenderer();
    TexRenderer(const TexRenderer &) = delete;
    TexRenderer &operator=(const TexRenderer &) = delete;

    // Display style; error = KaTeX's message when the source does not parse. The same source
    // always gives the same output.
    Output render(const QString &tex);

    static QString defaultScriptPath();
    // File URL of katex.min.css for the page that shows the HTML.
    static QString katexCssUrl();

private:
    void load();
    Output typeset(const QString &tex);

    QString scriptPath_;
    bool loadTried_ = false;
    QString loadError_;
    std::unique_ptr<QJSEngine> engine_;
    QJSValue typeset_; // declared after the engine so it is released first
    // The editor re-renders a card at every keystroke; its other formulas come from here.
    QCache<QString, Output> recent_{512};
};
