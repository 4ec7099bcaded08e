/*
 * Maps a request path from the web view to a file on disk, or to nothing when any check fails. The
 * text of the path is checked first, then links are resolved, and only the resolved path is tested
 * for file type and for lying in one of the two package folders.
 */
#include "panel/local_files.h"

#include "panel/package_files.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <system_error>

namespace vantrel::panel {
namespace fs = std::filesystem;
namespace {

// SVG is left out: it is a document that can carry script.
constexpr std::array<const char*, 11> kServed = {"js",   "mjs", "json", "css", "png", "jpg",
                                                 "jpeg", "gif", "webp", "bmp", "ico"};

bool servedType(const fs::path& file)
{
    std::string ext = file.extension().string();
    // Covers both no extension and a bare dot, as in "name.".
    if (ext.size() < 2)
        return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(c < 0x80 ? std::tolower(c) : c); });
    return std::any_of(kServed.begin(), kServed.end(), [&](const char* e) { return ext == e; });
}

} // namespace

std::optional<fs::path> localFileFor(const QString& urlPath, const fs::path& appDataDir)
{
    const QString prefix = QString::fromLatin1(kLocalFilePrefix);
    if (!urlPath.startsWith(prefix))
        return std::nullopt;
    // For "/local-file/home/u/a.js" this leaves "/home/u/a.js", an absolute path.
    const QString rest = urlPath.mid(prefix.size() - 1); // keeps the leading "/"
    const QStringList segments = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    for (const QString& segment : segments) {
        // A NUL would end the path early in the system call, so the file opened could differ from
        // the one checked.
        if (segment == QLatin1String("..") || segment == QLatin1String(".") ||
            segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0)))
            return std::nullopt;
    }
    const fs::path requested(rest.toStdString());
    if (!requested.is_absolute())
        return std::nullopt;

    std::error_code ec;
    const fs::path file = fs::canonical(requested, ec);
    // The type is taken from the resolved name, so a link called a.js that points to b.html is
    // refused.
    if (ec || !fs::is_regular_file(file, ec) || ec || !servedType(file))
        return std::nullopt;
    for (const char* folder : {"widgets", "skins"}) {
        const fs::path root = fs::canonical(appDataDir / "panel" / folder, ec);
        // One folder may not exist yet; the other can still match.
        if (ec)
            continue;
        if (file != root && isWithin(file, root))
            return file;
    }
    return std::nullopt;
}

} // namespace vantrel::panel
