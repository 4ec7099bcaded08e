/*
 * Turns a path into an encoded icon by way of theme icon names. iconNamesFor lists candidate names
 * from specific to general, and iconPng walks them in that order, first through the cache and then
 * through one call to the draw function. The images that come back are normalised by iconPixels,
 * encoded as PNG data URLs and stored, misses included. The cache is keyed by icon name and size,
 * not by path, so files of one type share an entry. The mutex guards the cache alone and is not
 * held while drawing.
 */
#include "items/file_icons.h"

#include "windows/capture.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>

namespace vantrel::items {
namespace {

const QString kGeneric = QStringLiteral("application-x-generic");

// A repeated name keeps its first, more specific place; trying it again later would find nothing
// new.
void addName(std::vector<QString>& names, const QString& name)
{
    if (!name.isEmpty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// The type's own names go first, then those of its ancestors, so a rare type falls back to what it
// derives from. For text/plain the first two names are text-plain and text-x-generic.
void addMimeNames(std::vector<QString>& names, const QMimeType& type)
{
    if (!type.isValid())
        return;
    addName(names, type.iconName());
    addName(names, type.genericIconName());
    QMimeDatabase db;
    for (const QString& parent : type.allAncestors()) {
        const QMimeType ancestor = db.mimeTypeForName(parent);
        if (!ancestor.isValid())
            continue;
        addName(names, ancestor.iconName());
        addName(names, ancestor.genericIconName());
    }
}

QString canonicalOf(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist; the cleaned path then takes its
    // place so there is still something to compare.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool isNetworkFileSystem(const QByteArray& type)
{
    static const char* const kNetwork[] = {"nfs",  "nfs4",  "cifs",      "smb3",       "smbfs",
                                           "9p",   "afs",   "ncpfs",     "fuse.sshfs", "sshfs",
                                           "davfs", "fuse.davfs", "fuse.gvfsd-fuse", "glusterfs",
                                           "ceph", "fuse.rclone"};
    return std::any_of(std::begin(kNetwork), std::end(kNetwork),
                       [&](const char* name) { return type == name; });
}

// The added slash keeps siblings out: /media/usb is below /media, while /media2 and /media itself
// are not.
bool below(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

int pixelsOf(IconSize size)
{
    switch (size) {
    case IconSize::Small:
        return 16;
    case IconSize::Large:
        return 32;
    case IconSize::Jumbo:
        return 256;
    }
    return 16;
}

std::optional<QString> folderRoleIcon(const QString& folder)
{
    struct Role
    {
        QStandardPaths::StandardLocation location;
        const char* icon;
    };
    // Home first: where the desktop folder is home itself, home is what it is.
    static const Role kRoles[] = {
        {QStandardPaths::HomeLocation, "user-home"},
        {QStandardPaths::DesktopLocation, "user-desktop"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
        {QStandardPaths::MoviesLocation, "folder-videos"},
        {QStandardPaths::TemplatesLocation, "folder-templates"},
        {QStandardPaths::PublicShareLocation, "folder-publicshare"},
    };
    // The incoming folder is canonical, so each place is resolved too; a documents folder reached
    // through a link still matches.
    for (const Role& role : kRoles) {
        const QString place = QStandardPaths::writableLocation(role.location);
        if (!place.isEmpty() && canonicalOf(place) == folder)
            return QString::fromLatin1(role.icon);
    }
    // QStorageInfo describes the mount that holds the folder, so only a folder equal to its root
    // is a mount point. With a mount at /mnt/disk, /mnt/disk/photos gets no role.
    const QStorageInfo storage(folder);
    if (!storage.isValid() || storage.rootPath() != folder)
        return std::nullopt;
    // The file system type is asked before the location, so an sshfs mount under /media is
    // folder-remote and not drive-removable-media.
    const QByteArray type = storage.fileSystemType();
    if (isNetworkFileSystem(type))
        return QStringLiteral("folder-remote");
    if (type == "iso9660" || type == "udf")
        return QStringLiteral("drive-optical");
    if (below(folder, QStringLiteral("/media")) || below(folder, QStringLiteral("/run/media")))
        return QStringLiteral("drive-removable-media");
    return QStringLiteral("drive-harddisk");
}

std::vector<QString> iconNamesFor(const QString& path)
{
    std::vector<QString> names;
    QMimeDatabase db;
    struct stat st{};
    const QByteArray local = QFile::encodeName(path);
    // stat looks at the target without opening it, so the kind is known before content is read.
    // Only regular files go on to content matching; opening a FIFO could block.
    const bool examined = ::stat(local.constData(), &st) == 0;
    if (examined && S_ISDIR(st.st_mode)) {
        if (auto role = folderRoleIcon(canonicalOf(path)))
            addName(names, *role);
        addMimeNames(names, db.mimeTypeForName(QStringLiteral("inode/directory")));
        addName(names, QStringLiteral("folder"));
    } else if (examined && S_ISREG(st.st_mode)) {
        addMimeNames(names, db.mimeTypeForFile(path, QMimeDatabase::MatchDefault));
    } else {
        // Missing, unreadable, or something that must not be opened: by name only.
        addMimeNames(names, db.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
    }
    // Added for every path, so the list is never empty.
    addName(names, kGeneric);
    return names;
}

std::optional<IconPixels> iconPixels(const QImage& drawn, IconSize size)
{
    if (drawn.isNull())
        return std::nullopt;
    const int w = drawn.width();
    const int h = drawn.height();
    if (w < 1 || h < 1 || w > 512 || h > 512)
        return std::nullopt;
    // This format fixes the byte order as R, G, B, A, which puts the alpha of pixel x at x * 4 +
    // 3.
    QImage image = drawn.convertToFormat(QImage::Format_RGBA8888);
    bool anyAlpha = false;
    for (int y = 0; y < h && !anyAlpha; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (row[x * 4 + 3] != 0) {
                anyAlpha = true;
                break;
            }
        }
    }
    // With every alpha at 0 the icon would be invisible whatever its colours. One non-zero alpha
    // is enough to leave the channel as it is.
    if (!anyAlpha) {
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x)
                row[x * 4 + 3] = 255;
        }
    }
    const int side = pixelsOf(IconSize::Jumbo);
    if (size == IconSize::Jumbo && (w != side || h != side)) {
        QImage square(side, side, QImage::Format_RGBA8888);
        square.fill(Qt::transparent);
        // Nothing is scaled: a 48 x 48 icon sits in the corner with the rest transparent, and a
        // 512 x 512 one is cut to its first 256 rows and columns.
        const int cw = std::min(w, side);
        const int ch = std::min(h, side);
        for (int y = 0; y < ch; ++y)
            std::copy_n(image.constScanLine(y), cw * 4, square.scanLine(y));
        image = square;
    }
    IconPixels out;
    out.width = std::uint32_t(image.width());
    out.height = std::uint32_t(image.height());
    out.rgba.reserve(std::size_t(out.width) * out.height * 4);
    // Rows are packed without gaps, so a 16 x 16 icon gives 1024 bytes.
    for (int y = 0; y < image.height(); ++y)
        out.rgba.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                        std::size_t(out.width) * 4);
    return out;
}

// A failure at either step gives an entry without a URL, which iconPng stores just as it does a
// missing icon.
FileIcons::Cached FileIcons::encode(const QImage& image, IconSize size) const
{
    auto pixels = iconPixels(image, size);
    if (!pixels)
        return {};
    auto url = capture::png_data_url(pixels->rgba, pixels->width, pixels->height);
    if (!url)
        return {};
    return {std::move(*url)};
}

// The outer optional says whether the name is known at all, the inner one whether it has an icon.
std::optional<FileIcons::Cached> FileIcons::lookup(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_cache.find(key);
    if (found == m_cache.end())
        return std::nullopt;
    // splice moves the node without copying it, so the iterator held in the map stays valid.
    m_order.splice(m_order.begin(), m_order, found->second.second);
    return found->second.first;
}

void FileIcons::store(const std::string& key, Cached value)
{
    std::lock_guard lock(m_mutex);
    // Two threads can draw the same name at once. The later one only replaces the value; pushing
    // the key again would put it in the list twice and upset eviction.
    if (auto found = m_cache.find(key); found != m_cache.end()) {
        found->second.first = std::move(value);
        return;
    }
    m_order.push_front(key);
    m_cache.emplace(key, std::make_pair(std::move(value), m_order.begin()));
    // The 257th entry pushes out the one at the back, the least recently looked up or added. The
    // map entry goes first because its key is read from the list node.
    while (m_cache.size() > kCacheEntries) {
        m_cache.erase(m_order.back());
        m_order.pop_back();
    }
}

std::optional<std::string> FileIcons::iconPng(const std::string& rawPath, IconSize size)
{
    const QString path = QString::fromStdString(rawPath).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    const int px = pixelsOf(size);
    // Size is part of the key: "folder@0" is the small icon and "folder@2" the jumbo one.
    const std::string suffix = "@" + std::to_string(int(size));
    const std::vector<QString> names = iconNamesFor(path);

    // Names already known answer from the cache; the rest are drawn in one call.
    std::vector<QString> unknown;
    for (const QString& name : names) {
        const std::string key = name.toStdString() + suffix;
        // From the first unknown name on, order decides. If a is a known miss, b is unknown and c
        // is cached, both b and c are passed on, because b wins if it exists.
        if (!unknown.empty()) {
            unknown.push_back(name);
            continue;
        }
        if (auto cached = lookup(key)) {
            if (cached->dataUrl)
                return cached->dataUrl;
            continue;
        }
        unknown.push_back(name);
    }
    // No unknown names here means that each one is a known miss.
    if (unknown.empty() || !m_draw)
        return std::nullopt;
    const std::vector<QImage> drawn = m_draw(unknown, px);
    // Misses are stored on the way to the hit, so later requests can skip them. Names after the
    // hit were not drawn and stay unknown.
    for (std::size_t i = 0; i < drawn.size() && i < unknown.size(); ++i) {
        const std::string key = unknown[i].toStdString() + suffix;
        Cached entry = drawn[i].isNull() ? Cached{} : encode(drawn[i], size);
        store(key, entry);
        if (entry.dataUrl)
            return entry.dataUrl;
    }
    return std::nullopt;
}

} // namespace vantrel::items
