#include "content_page.h"

#include "content_html.h"
#include "tex_renderer.h"

#include <QColor>
#include <QDir>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

class ContentPage::FileGate : public QWebEngineUrlRequestInterceptor {
public:
    explicit FileGate(QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent),
          katexFolder_(folderPrefix(QUrl(TexRenderer::katexCssUrl()).adjusted(QUrl::RemoveFilename).toLocalFile()))
    {
    }

    void setAssetsFolder(const QString &folder) { assetsFolder_ = folder.isEmpty() ? QString() : folderPrefix(folder); }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (url.scheme() == QLatin1String("data"))
            return;  // the page itself
        if (!url.isLocalFile())
            return info.block(true);
        const QString path = QDir::cleanPath(url.toLocalFile());
        const bool allowed = path.startsWith(katexFolder_)
            || (!assetsFolder_.isEmpty() && path.startsWith(assetsFolder_));
        info.block(!allowed);
    }

private:
    static QString folderPrefix(const QString &folder) { return QDir::cleanPath(folder) + QLatin1Char('/'); }

    const QString katexFolder_;
    QString assetsFolder_;
};

ContentPage::ContentPage(QWebEngineProfile &profile, QObject *parent)
    : QWebEnginePage(&profile, parent), gate_(new FileGate(this))
{
    QWebEngineSettings *options = settings();
    options->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    options->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    options->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    options->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    options->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    setUrlRequestInterceptor(gate_);
    setBackgroundColor(Qt::transparent);
    connect(this, &QWebEnginePage::loadFinished, this, [this] { loadingTemplate_ = false; });
}

ContentPage::~ContentPage()
{
    setUrlRequestInterceptor(nullptr);  // the gate goes with the page's children, after the page
}

void ContentPage::loadTemplate()
{
    loadingTemplate_ = true;
    setHtml(contentDocument(QString()), QUrl(QStringLiteral("file:///")));
}

void ContentPage::setAssetsFolder(const QString &folder) { gate_->setAssetsFolder(folder); }

bool ContentPage::acceptNavigationRequest(const QUrl &, NavigationType, bool isMainFrame)
{
    // Only the page's own template loads. A card's links, forms, refreshes and dropped files
    // go nowhere, so no error page replaces the card and no other program is started.
    const bool accept = loadingTemplate_ && isMainFrame;
    loadingTemplate_ = false;
    return accept;
}

QWebEnginePage *ContentPage::createWindow(WebWindowType) { return nullptr; }
