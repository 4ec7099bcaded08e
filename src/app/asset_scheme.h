#pragma once

// The user interface is served from the executable's resources under vantrel://app/.
// vantrel://app/vendor/... is looked up in the resources (renderer/vendor/, the program's own
// packages) first, then among the third-party files the vendor manifest lists.
// vantrel://app/local-file/<absolute path> serves panel plug-in modules and skin assets from
// the application-data folder (see panel/local_files.h).

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

namespace vantrel::app {

class VendorFiles;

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

// Where a request path is served from: a resource path (":/renderer/...") or a canonical file
// of the vendor folder.
struct AssetSource
{
    QString path;
    bool onDisk = false;
};

// The source for a request path, or nothing. Paths below vendor/ take no empty segment and no
// segment that isSafeSegment refuses; the resources shadow the vendor folder.
std::optional<AssetSource> assetForPath(const QString& urlPath, const VendorFiles& vendor);

// Worker scripts are requested with this query marker; they are served with the fetch shim in
// front, because start-up scripts do not reach workers.
inline constexpr const char* kWorkerMarker = "__vantrel_worker";

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    // Serves the vendor folder of VendorFiles::forThisProgram().
    explicit AssetSchemeHandler(QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    void serveLocalFile(QWebEngineUrlRequestJob* job, const QString& path);

    const VendorFiles& m_vendor;
};

// The fetch shim's source, from the resources.
QByteArray fetchShimSource();

} // namespace vantrel::app
