/*
 * Decides which third-party files may be served and finds them on disk. forThisProgram reads the
 * embedded manifest, looks for the vendor folder and passes both to fromManifest, which checks
 * every name and keeps the accepted paths in a set. fileFor then answers each request from that
 * set, and checks the real location on disk as well. The object is not changed after it is built.
 */
#include "app/vendor_files.h"

#include "core/json.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vantrel::app {

namespace {

const QString kManifestResource = QStringLiteral(":/vendor-manifest.json");

// npm package names: lower case, optionally scoped ("@scope/name").
bool isPackageName(const QString& name)
{
    // "zod" gives one part and "@scope/name" two; "a/b" fails for lack of the '@', and "@a/b/c"
    // for having three parts.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 2 || (parts.size() == 2 && !parts.front().startsWith(QLatin1Char('@'))))
        return false;
    for (QString part : parts) {
        // Without its '@', a bare "@" becomes empty and "@.x" starts with a dot, so isSafeSegment
        // refuses both.
        if (part.startsWith(QLatin1Char('@')))
            part.remove(0, 1);
        if (!isSafeSegment(part) || part != part.toLower())
            return false;
    }
    return true;
}

} // namespace

bool isSafeSegment(const QString& segment)
{
    if (segment.isEmpty() || segment.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : segment) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') ||
            c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path)
{
    // split() keeps empty parts, so "/a", "a//b", "a/" and the empty path each yield an empty
    // segment and are refused.
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), isSafeSegment);
}

Result<VendorFiles> VendorFiles::fromManifest(const QByteArray& manifest, const QString& folder)
{
    const StrictParse parsed = parseJsonStrict(std::string_view(manifest.data(), manifest.size()));
    if (!parsed.error.empty())
        return fail("vendor manifest: " + parsed.error);
    if (!parsed.value.is_object())
        return fail("vendor manifest: not an object");

    // It is all or nothing: the first bad entry fails the whole manifest, and the partly filled
    // object is dropped.
    VendorFiles files;
    for (const auto& [package, entries] : parsed.value.items()) {
        const QString name = QString::fromStdString(package);
        if (!isPackageName(name))
            return fail("vendor manifest: \"" + package + "\" is not a package name");
        if (!entries.is_object() || entries.empty())
            return fail("vendor manifest: " + package + " must map places to package files");
        // Only the place becomes part of the served path. The source is checked to be a string but
        // not stored.
        for (const auto& [place, source] : entries.items()) {
            const QString relative = name + QLatin1Char('/') + QString::fromStdString(place);
            if (!source.is_string() || !isSafeRelativePath(relative))
                return fail("vendor manifest: " + package + ": \"" + place +
                            "\" is not a safe place for a file");
            files.m_listed.insert(relative);
        }
    }
    // canonicalFilePath() is empty for a folder that does not exist. The list is then still
    // filled, but fileFor finds nothing.
    if (!folder.isEmpty())
        files.m_folder = QFileInfo(folder).canonicalFilePath();
    return files;
}

const VendorFiles& VendorFiles::forThisProgram()
{
    // The result is kept for the life of the process, including the empty one after a failure: a
    // vendor folder added later is not noticed until a restart.
    static const VendorFiles files = [] {
        QFile manifest(kManifestResource);
        if (!manifest.open(QIODevice::ReadOnly)) {
            logLine("[vendor] the vendor manifest is missing from the resources");
            return VendorFiles();
        }
        const auto folder = findVendorFolder(QCoreApplication::applicationDirPath());
        auto loaded = fromManifest(manifest.readAll(), folder.value_or(QString()));
        if (!loaded) {
            logLine("[vendor] " + loaded.error());
            return VendorFiles();
        }
        if (!folder && loaded->size() > 0)
            logLine("[vendor] no vendor folder beside the executable; third-party UI packages "
                    "are not served");
        return std::move(*loaded);
    }();
    return files;
}

QStringList VendorFiles::listed() const
{
    // QSet has no fixed order, so the sort is what makes the result repeatable.
    QStringList paths(m_listed.begin(), m_listed.end());
    paths.sort();
    return paths;
}

std::optional<QString> VendorFiles::fileFor(const QString& relative) const
{
    if (m_folder.isEmpty() || !lists(relative))
        return std::nullopt;
    const QFileInfo info(m_folder + QLatin1Char('/') + relative);
    // Resolves symbolic links and is empty for a missing file. A listed link that leads out of the
    // folder therefore fails the prefix test below.
    const QString canonical = info.canonicalFilePath();
    // The slash after the folder matters: without it, "/opt/vendor-old/x.js" would pass as lying
    // inside "/opt/vendor".
    if (canonical.isEmpty() || !canonical.startsWith(m_folder + QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo target(canonical);
    if (!target.isFile())
        return std::nullopt;
    return canonical;
}

std::optional<QString> findVendorFolder(const QString& exeDir)
{
    const QDir dir(exeDir);
    // The first existing folder wins. For /usr/bin the candidates are /usr/bin/vendor and then
    // /usr/share/vantrel/vendor.
    for (const QString& candidate : {dir.filePath(QStringLiteral("vendor")),
                                     dir.filePath(QStringLiteral("../share/vantrel/vendor"))}) {
        const QFileInfo info(candidate);
        if (info.isDir())
            return info.canonicalFilePath();
    }
    return std::nullopt;
}

} // namespace vantrel::app
