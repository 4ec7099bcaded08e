#include "app/web_profile.h"

#include "app/asset_scheme.h"

#include <QDesktopServices>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace vantrel::app {

WebviewDirs webviewDirs(const std::filesystem::path& appData,
                        const std::filesystem::path& localAppData)
{
    return {appData / "webview", localAppData / "webview"};
}

QWebEngineProfile* createAppProfile(const WebviewDirs& dirs, QObject* parent)
{
    auto* profile = new QWebEngineProfile(QStringLiteral("vantrel"), parent);
    profile->setPersistentStoragePath(QString::fromStdString(dirs.storage.string()));
    profile->setCachePath(QString::fromStdString(dirs.cache.string()));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->installUrlSchemeHandler(kAppScheme, new AssetSchemeHandler(profile));

    QWebEngineSettings* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Duet calls offer host candidates too: without a relay, two instances on one machine or
    // one network reach each other only through their local addresses.
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, false);

    // Same-scheme fetch() does not work on every engine version; the shim fills in where
    // needed and stays out of the way elsewhere.
    QWebEngineScript shim;
    shim.setName(QStringLiteral("vantrel-fetch-shim"));
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(true);
    shim.setSourceCode(QStringLiteral("if (self.location && self.location.protocol === 'vantrel:') {\n") +
                       QString::fromUtf8(fetchShimSource()) + QStringLiteral("\n}\n"));
    profile->scripts()->insert(shim);
    return profile;
}

QUrl appUrl(const QString& relative)
{
    return QUrl(QStringLiteral("vantrel://app/") + relative);
}

bool isAppUrl(const QUrl& url)
{
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

bool isExternalLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

bool openExternally(const QUrl& url)
{
    return isExternalLink(url) && QDesktopServices::openUrl(url);
}

} // namespace vantrel::app
