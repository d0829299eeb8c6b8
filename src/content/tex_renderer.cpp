#include "tex_renderer.h"

#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QUrl>

#include <mutex>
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

} // namespace

TexRenderer::TexRenderer(QString scriptPath) : scriptPath_(std::move(scriptPath)) {}

TexRenderer::~TexRenderer() = default;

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

    if (const Output *known = recent_.object(tex))
        return *known;
    const Output output = typeset(tex);
    recent_.insert(tex, new Output(output));
    return output;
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
