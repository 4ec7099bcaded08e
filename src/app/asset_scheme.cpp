/*
 * Answers the page's requests for the program's own URL scheme, which registerAppScheme makes
 * known to the web engine. A request passes the method and host checks, then goes to the first
 * source whose prefix fits: a text waiting in the channel stash, a file of the application-data
 * folder, or an asset from the resources or the vendor folder. Each way through ends in one
 * `reply` or one `fail` on the job. The engine reads a reply's device after the handler has
 * returned, so each device is made on the heap as a child of the job.
 */
#include "app/asset_scheme.h"

#include "app/channel_stash.h"
#include "app/vendor_files.h"
#include "panel/local_files.h"
#include "platform/folders.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <cstring>
#include <memory>

namespace vantrel::app {
namespace {

// Serves a stashed text without copying it: the buffer reads the shared text in place.
class StashedTextDevice final : public QBuffer
{
public:
    // Takes a share of the text, so the bytes stay alive for as long as the engine reads them,
    // whoever else lets go.
    StashedTextDevice(std::shared_ptr<const std::string> text, QObject* parent)
        : QBuffer(parent), m_text(std::move(text))
    {
        // fromRawData wraps the bytes without owning them, so they must neither move nor change
        // while the buffer is open; the const text held in m_text keeps both true.
        setData(QByteArray::fromRawData(m_text->data(), qsizetype(m_text->size())));
    }

private:
    std::shared_ptr<const std::string> m_text;
};

} // namespace

// Host syntax gives these URLs a host part and no port or user, which is what lets requestStarted
// compare url.host(). The engine has to know the scheme before it starts, hence the early call.
void registerAppScheme()
{
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // SecureScheme makes the pages a secure context, which some web interfaces demand; CorsEnabled
    // lets cross-origin requests be made to the scheme.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray mimeTypeFor(const QString& fileName)
{
    static const QHash<QString, QByteArray> table{
        {QStringLiteral("html"), "text/html;charset=utf-8"},
        {QStringLiteral("htm"), "text/html;charset=utf-8"},
        {QStringLiteral("js"), "text/javascript;charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript;charset=utf-8"},
        {QStringLiteral("cjs"), "text/javascript;charset=utf-8"},
        {QStringLiteral("css"), "text/css;charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("txt"), "text/plain;charset=utf-8"},
        {QStringLiteral("md"), "text/markdown;charset=utf-8"},
        {QStringLiteral("csv"), "text/csv;charset=utf-8"},
        {QStringLiteral("xml"), "application/xml"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("bmp"), "image/bmp"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("wasm"), "application/wasm"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("wav"), "audio/wav"},
        {QStringLiteral("ogg"), "audio/ogg"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},
        {QStringLiteral("pdf"), "application/pdf"},
        {QStringLiteral("tflite"), "application/octet-stream"},
        {QStringLiteral("data"), "application/octet-stream"},
    };
    // suffix() is the text after the last dot, so "app.min.js" is looked up as "js" and "LOGO.PNG"
    // as "png". A name without a dot has an empty suffix and gets the fallback.
    return table.value(QFileInfo(fileName).suffix().toLower(), "application/octet-stream");
}

std::optional<QString> resourceForPath(const QString& urlPath)
{
    // Empty parts vanish, so "/a//b.js" and "/a/b.js" name the same resource, and "/" leaves no
    // segment and is refused.
    const QStringList segments = urlPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    // Whole segments are compared, so "..": refused, but a name such as "..a" passes. Escapes must
    // be decoded before this point, as requestStarted does; otherwise "%2e%2e" would not be seen
    // as "..".
    for (const QString& segment : segments) {
        if (segment == QLatin1String("..") || segment == QLatin1String(".") ||
            segment.contains(QLatin1Char('\\')))
            return std::nullopt;
    }
    const QString resource = QStringLiteral(":/renderer/") + segments.join(QLatin1Char('/'));
    const QFileInfo info(resource);
    // Folders exist in the resource tree too, so existence alone would let a folder's path
    // through.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return resource;
}

std::optional<AssetSource> assetForPath(const QString& urlPath, const VendorFiles& vendor)
{
    static const QString prefix = QStringLiteral("/vendor/");
    // The prefix ends in a slash, so "/vendor.js" or "/vendorx/a.js" is an ordinary resource path.
    if (!urlPath.startsWith(prefix)) {
        if (auto resource = resourceForPath(urlPath))
            return AssetSource{*resource, false};
        return std::nullopt;
    }
    const QString relative = urlPath.mid(prefix.size());
    // Checked before either lookup, because resourceForPath alone would be more lenient: it would
    // read "/vendor/a//b.js" as "vendor/a/b.js".
    if (!isSafeRelativePath(relative))
        return std::nullopt;
    // The full path is used here, so "/vendor/x.js" is sought as ":/renderer/vendor/x.js", while
    // the vendor folder below is asked for "x.js".
    if (auto resource = resourceForPath(urlPath))
        return AssetSource{*resource, false};
    if (auto file = vendor.fileFor(relative))
        return AssetSource{*file, true};
    return std::nullopt;
}

// Puts one line in front of the shim that tells it whether the engine can fetch the scheme.
// Without the resource the result is wholly empty, that line included.
QByteArray fetchShimSource()
{
    QFile file(QStringLiteral(":/shell/fetch-shim.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Engines before 6.6 refuse fetch() of custom schemes; the shim then goes to XHR at once.
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    QByteArray known("var VANTREL_NATIVE_APP_FETCH = true;\n");
#else
    QByteArray known("var VANTREL_NATIVE_APP_FETCH = false;\n");
#endif
    return known + file.readAll();
}

// Plug-in modules and skin assets from the application-data folder; anything else is "not found".
void AssetSchemeHandler::serveLocalFile(QWebEngineUrlRequestJob* job, const QString& path)
{
    // Without an application-data folder no path can be resolved, and the request ends like one
    // for an unknown file.
    const auto appData = platform::appDataDir();
    const auto file = appData ? panel::localFileFor(path, *appData) : std::nullopt;
    if (!file) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString local = QString::fromStdString(file->string());
    auto* device = new QFile(local, job);
    if (!device->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(mimeTypeFor(local), device);
}

// Only a reference to the vendor files is kept, so the object that forThisProgram() returns has to
// outlive the handler.
AssetSchemeHandler::AssetSchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_vendor(VendorFiles::forThisProgram())
{
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QByteArray method = job->requestMethod();
    if (method != "GET" && method != "HEAD") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (url.host() != QLatin1String(kAppHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Decoded in full once, here, so the prefix tests and the segment checks further on see the
    // real characters and not their escapes.
    const QString path = url.path(QUrl::FullyDecoded);
    // The two special prefixes are tested before the assets, so a resource stored under either of
    // them would not be reached.
    if (path.startsWith(QLatin1String(kChannelStashPath))) {
        auto text = ChannelStash::instance().take(
            path.mid(int(std::strlen(kChannelStashPath))).toStdString());
        if (!text) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The share moves into the device, so the text is freed with the job unless someone else
        // still holds it.
        auto* device = new StashedTextDevice(std::move(text), job);
        device->open(QIODevice::ReadOnly);
        job->reply("application/json", device);
        return;
    }
    if (path.startsWith(QLatin1String(panel::kLocalFilePrefix))) {
        serveLocalFile(job, path);
        return;
    }
    const auto asset = assetForPath(path, m_vendor);
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString& resource = asset->path;
    const QByteArray mime = mimeTypeFor(resource);

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Headers have to be set before the reply. The stash and local-file branches have returned by
    // now, so these apply to assets alone.
    QMultiMap<QByteArray, QByteArray> headers;
    headers.insert("Cache-Control", "no-store");
    headers.insert("Pragma", "no-cache");
    job->setAdditionalResponseHeaders(headers);
#endif

    // The marker counts by its presence, whatever its value. The type is compared by its beginning
    // because the table's entry carries a charset.
    if (QUrlQuery(url).hasQueryItem(QString::fromLatin1(kWorkerMarker)) &&
        mime.startsWith("text/javascript")) {
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly)) {
            // RequestFailed rather than UrlNotFound: the lookup found the asset, but it could not
            // be opened.
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        auto* buffer = new QBuffer(job);
        // Shim and script have to arrive as one body, so this branch reads the whole script at
        // once. The line break keeps a comment on the shim's last line from swallowing the
        // script's first.
        buffer->setData(fetchShimSource() + "\n" + file.readAll());
        buffer->open(QIODevice::ReadOnly);
        job->reply(mime, buffer);
        return;
    }

    // The device is read in pieces as the page takes it, so a large vendored file does not
    // hold up the GUI thread in one read.
    auto* file = new QFile(resource, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    job->reply(mime, file);
}

} // namespace vantrel::app
