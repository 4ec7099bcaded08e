#pragma once

// The user interface is served from the executable's resources under vantrel://app/.

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

namespace vantrel::app {

inline constexpr const char* kAppScheme = "vantrel";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "vantrel://app";

// Must run before the QApplication exists.
void registerAppScheme();

// The MIME type served for a file name (by extension, case-insensitive); unknown types are
// served as application/octet-stream.
QByteArray mimeTypeFor(const QString& fileName);

// The resource path ":/renderer/..." for a request path, or nothing when the path tries to
// leave the UI root or names no file.
std::optional<QString> resourceForPath(const QString& urlPath);

// Worker scripts are requested with this query marker; they are served with the fetch shim in
// front, because start-up scripts do not reach workers.
inline constexpr const char* kWorkerMarker = "__vantrel_worker";

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit AssetSchemeHandler(QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The fetch shim's source, from the resources.
QByteArray fetchShimSource();

} // namespace vantrel::app
