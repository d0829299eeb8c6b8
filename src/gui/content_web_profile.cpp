#include "content_web_profile.h"

#include <QWebEngineUrlRequestInterceptor>

namespace {

class LocalFilesOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        // The page itself arrives as a data URL; pictures and the TeX style sheet are local files.
        info.block(scheme != QLatin1String("file") && scheme != QLatin1String("data"));
    }
};

}  // namespace

ContentWebProfile::ContentWebProfile(QObject *parent) : QWebEngineProfile(parent)
{
    setHttpCacheType(QWebEngineProfile::NoCache);
    setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    setUrlRequestInterceptor(new LocalFilesOnly(this));
}
