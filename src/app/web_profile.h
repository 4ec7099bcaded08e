#pragma once

// The one persistent web profile shared by the program's own pages: storage below the
// application-data folder (so local storage survives a restart), caches below the local one,
// the app scheme, and the fetch shim in every app document.

#include <QString>
#include <QUrl>

#include <filesystem>

class QObject;
class QWebEngineProfile;

namespace vantrel::app {

struct WebviewDirs
{
    std::filesystem::path storage; // local storage, IndexedDB
    std::filesystem::path cache;   // "Cache" (HTTP) and "Code Cache" below it
};

WebviewDirs webviewDirs(const std::filesystem::path& appData,
                        const std::filesystem::path& localAppData);

QWebEngineProfile* createAppProfile(const WebviewDirs& dirs, QObject* parent);
// The fetch shim in every document of the profile whose address is on the app scheme.
void installFetchShim(QWebEngineProfile* profile);

// vantrel://app/<relative>
QUrl appUrl(const QString& relative);
bool isAppUrl(const QUrl& url);

// http, https, mailto and tel go to the system's handler; anything else is refused.
bool isExternalLink(const QUrl& url);
bool openExternally(const QUrl& url);

} // namespace vantrel::app
