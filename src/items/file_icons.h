#pragma once

// Icons of files, folders and drives as PNG data URLs, from the desktop's icon theme. The path
// is typed on the calling thread (a blocking-pool thread): QMimeDatabase by name, then by
// content for regular files; folders by their XDG role or mount. The theme's loader is not
// thread-safe, so drawing goes through `Draw`, which the host runs as one queued call on the
// GUI thread. Drawn icons are cached per name and size, already encoded.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::items {

// small 16 px, large 32 px, jumbo 256 px (always a 256 x 256 image).
enum class IconSize { Small = 0, Large = 1, Jumbo = 2 };

int pixelsOf(IconSize size);

// The theme names to try for `path` (already trimmed, not empty), most specific first, ending
// with "application-x-generic". Never opens a FIFO, socket or device.
std::vector<QString> iconNamesFor(const QString& path);

// The icon role of a folder: an XDG user folder or a mount point; nothing for other folders.
std::optional<QString> folderRoleIcon(const QString& canonicalFolder);

// RGBA pixels of a drawn icon, ready to encode.
struct IconPixels
{
    std::string rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The drawn image as RGBA: nothing outside 1..512 px a side; an image whose every alpha is 0
// made opaque; for jumbo, placed at the top-left of a transparent 256 x 256 square.
std::optional<IconPixels> iconPixels(const QImage& image, IconSize size);

class FileIcons
{
public:
    static constexpr std::size_t kCacheEntries = 256;

    // GUI thread: draws `names` in order at `px` until one exists. Answers one image per name
    // tried (null for a missing one), so the last is the hit when there was one.
    using Draw = std::function<std::vector<QImage>(const std::vector<QString>& names, int px)>;

    explicit FileIcons(Draw draw) : m_draw(std::move(draw)) {}

    // The icon of `path` as "data:image/png;base64,...", or nothing (blank path, no icon).
    std::optional<std::string> iconPng(const std::string& path, IconSize size);

private:
    struct Cached
    {
        std::optional<std::string> dataUrl; // nothing: the theme has no such icon
    };
    std::optional<Cached> lookup(const std::string& key);
    void store(const std::string& key, Cached value);
    Cached encode(const QImage& image, IconSize size) const;

    Draw m_draw;
    std::mutex m_mutex;
    std::list<std::string> m_order; // most recent first
    std::map<std::string, std::pair<Cached, std::list<std::string>::iterator>> m_cache;
};

} // namespace vantrel::items
