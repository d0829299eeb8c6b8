#include "gui/content_web_profile.h"

#include "content/tex_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace {

// The folder's real path, links resolved, with a closing "/"; "" when it does not exist.
QString realFolder(const QString &folder)
{
    const QString real = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    return real.isEmpty() ? QString() : real + QLatin1Char('/');
}

}  // namespace

// The one wall between a page and the disk that does not depend on how the face was
// written out: the profile's interceptor sees every request, the page's own does not.
// The web engine may ask from a thread of its own, so the folders are behind a lock.
class ContentWebProfile::FileGate : public QWebEngineUrlRequestInterceptor {
public:
    explicit FileGate(QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent),
          katexFolder_(realFolder(QUrl(TexRenderer::katexCssUrl()).adjusted(QUrl::RemoveFilename).toLocalFile()))
    {
    }

    void setAssetsFolder(const QObject *page, const QString &folder)
    {
        const QString real = realFolder(folder);
        const QMutexLocker lock(&mutex_);
        if (real.isEmpty())
            assetsFolders_.remove(page);
        else
            assetsFolders_.insert(page, real);
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        // The page itself arrives as a data URL.
        if (url.scheme() == QLatin1String("data"))
            return info.block(info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame);
        info.block(!url.isLocalFile() || !url.host().isEmpty() || !allowed(url.toLocalFile()));
    }

private:
    // KaTeX's style sheet and its fonts; a file directly inside a page's assets folder.
    // Links are followed first, so none leads out of either.
    bool allowed(const QString &path) const
    {
        const QFileInfo file(QFileInfo(path).canonicalFilePath());
        if (file.filePath().isEmpty() || !file.isFile())
            return false;
        if (!katexFolder_.isEmpty() && file.filePath().startsWith(katexFolder_))
            return true;
        const QString folder = file.path() + QLatin1Char('/');
        const QMutexLocker lock(&mutex_);
        for (const QString &allowed : assetsFolders_) {
            if (folder == allowed)
                return true;
        }
        return false;
    }

    const QString katexFolder_;
    mutable QMutex mutex_;
    QHash<const QObject *, QString> assetsFolders_;  // by page
};

ContentWebProfile::ContentWebProfile(QObject *parent) : QWebEngineProfile(parent), gate_(new FileGate(this))
{
    setHttpCacheType(QWebEngineProfile::NoCache);
    setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    setUrlRequestInterceptor(gate_);
}

ContentWebProfile::~ContentWebProfile()
{
    setUrlRequestInterceptor(nullptr);  // the gate goes with the profile's children, after the profile
}

void ContentWebProfile::setAssetsFolder(const QObject *page, const QString &folder) { gate_->setAssetsFolder(page, folder); }
