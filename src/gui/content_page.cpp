/*
 * Puts a card face on a web page with script, plugins and new windows turned off, and lets one
 * flag decide which navigation passes. loadTemplate raises the flag, acceptNavigationRequest
 * spends it on the next request, and the end of a load lowers it too. Assets folders are handed on
 * to the shared profile, with this page as the key.
 */
#include "gui/content_page.h"

#include "content/content_html.h"
#include "gui/content_web_profile.h"

#include <QColor>
#include <QWebEngineSettings>

ContentPage::ContentPage(ContentWebProfile &profile, QObject *parent) : QWebEnginePage(&profile, parent), profile_(profile)
{
    QWebEngineSettings *options = settings();
    options->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    options->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    options->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    options->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    options->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    options->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    setBackgroundColor(Qt::transparent);
    connect(this, &QWebEnginePage::loadFinished, this, [this] { loadingTemplate_ = false; });
}

// The profile keeps folders by page pointer, so the entry is removed while the pointer is still
// valid.
ContentPage::~ContentPage() { profile_.setAssetsFolder(this, QString()); }

void ContentPage::loadTemplate()
{
    // Has to come before setHtml, whose own load must pass acceptNavigationRequest.
    loadingTemplate_ = true;
    setHtml(contentDocument(QString()), QUrl(QStringLiteral("file:///")));
}

void ContentPage::setAssetsFolder(const QString &folder) { profile_.setAssetsFolder(this, folder); }

bool ContentPage::acceptNavigationRequest(const QUrl &, NavigationType, bool isMainFrame)
{
    // Only the page's own template loads. A card's links, forms, refreshes and dropped files
    // go nowhere, so no error page replaces the card and no other program is started.
    const bool accept = loadingTemplate_ && isMainFrame;
    loadingTemplate_ = false;
    return accept;
}

QWebEnginePage *ContentPage::createWindow(WebWindowType) { return nullptr; }
