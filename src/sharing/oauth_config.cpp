/*
 * Builds the sign-in and exchange settings from the environment, the deployment file and the
 * defaults. load settles the exchange base first, because the defaults of both endpoints are
 * derived from it, and checks all three addresses before it fills the result. The URL helpers read
 * the stored fields, so those must be set before they are called.
 */
#include "sharing/oauth_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

constexpr quint16 redirectPort = 8888;

// Holds a reference and a bare pointer, so it must not outlive the environment and the settings
// object in load.
struct Sources {
    const QProcessEnvironment &environment;
    const QSettings *file;  // none when there is no deployment file

    QString value(const char *variable, const char *key) const
    {
        const QString fromEnvironment = environment.value(QLatin1String(variable));
        // A variable set to nothing counts as unset and does not blank out the file's value.
        if (!fromEnvironment.isEmpty())
            return fromEnvironment;
        return file ? file->value(QLatin1String(key)).toString() : QString();
    }
};

Result<QUrl> address(const QString &text, const char *what)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || url.hasFragment() || !url.userInfo().isEmpty())
        return Result<QUrl>::failure(QStringLiteral("The %1 is not an http or https address: %2").arg(QLatin1String(what), text));
    return url;
}

}  // namespace

QString OAuthConfig::redirectText() const
{
    return QStringLiteral("%1://%2:%3").arg(redirectUrl.scheme(), redirectUrl.host()).arg(redirectUrl.port());
}

QUrl OAuthConfig::exchangeUrl(const QString &encodedPath) const
{
    // Both halves are in encoded form when joined, so an escape such as %2F in the path stays an
    // escape.
    return QUrl(exchangeBase.toString(QUrl::FullyEncoded) + encodedPath, QUrl::StrictMode);
}

QString OAuthConfig::installedDeploymentFile()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" QUENNEL_DATA_FROM_BIN "/deployment.ini"));
}

Result<OAuthConfig> OAuthConfig::load(const QProcessEnvironment &environment, const QString &deploymentFile)
{
    using R = Result<OAuthConfig>;
    std::unique_ptr<QSettings> file;
    // A missing file is no error: the environment and the defaults then supply the values. A file
    // that exists but cannot be read stops the load.
    if (!deploymentFile.isEmpty() && QFileInfo::exists(deploymentFile)) {
        file = std::make_unique<QSettings>(deploymentFile, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            return R::failure(QStringLiteral("Could not read the deployment file %1").arg(deploymentFile));
    }
    const Sources sources{environment, file.get()};

    QString base = sources.value("QUENNEL_EXCHANGE_URL", "exchange/url");
    if (base.isEmpty())
        base = QStringLiteral("http://127.0.0.1:8765");
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString authorize = sources.value("QUENNEL_OAUTH_AUTH_ENDPOINT", "oauth/auth_endpoint");
    if (authorize.isEmpty())
        authorize = base + QStringLiteral("/dev/oauth/authorize");
    QString token = sources.value("QUENNEL_OAUTH_TOKEN_ENDPOINT", "oauth/token_endpoint");
    if (token.isEmpty())
        token = base + QStringLiteral("/dev/oauth/token");

    const auto exchange = address(base, "deck exchange address");
    const auto authEndpoint = address(authorize, "authorization endpoint");
    const auto tokenEndpoint = address(token, "token endpoint");
    // The first failure in this order is the one reported, and the values are read only once all
    // three are good.
    for (const auto *checked : {&exchange, &authEndpoint, &tokenEndpoint}) {
        if (!checked->ok())
            return R::failure(checked->error());
    }

    if (exchange.value().hasQuery())
        return R::failure(QStringLiteral("The deck exchange address cannot have a query: %1").arg(base));

    OAuthConfig config;
    config.exchangeBase = exchange.value();
    config.googleAuthEndpoint = authEndpoint.value();
    config.googleTokenEndpoint = tokenEndpoint.value();
    config.redirectUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(redirectPort));
    // exchangeUrl reads exchangeBase, which must therefore be set before this.
    config.backendAuthUrl = config.exchangeUrl(QStringLiteral("/api/auth/google"));
    config.clientId = sources.value("QUENNEL_OAUTH_CLIENT_ID", "oauth/client_id");
    if (config.clientId.isEmpty())
        config.clientId = QStringLiteral("quennel-desktop");
    config.clientSecret = sources.value("QUENNEL_OAUTH_CLIENT_SECRET", "oauth/client_secret");
    return config;
}
