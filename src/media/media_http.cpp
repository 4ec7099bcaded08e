/*
 * Checks what a request names and works out how its reply describes the file. Ids, types and
 * ranges are judged from the arguments alone; only canonicalOf asks the file system. isInside
 * compares paths as they are written, so both sides must be resolved before the answer means
 * anything.
 */
#include "media/media_http.h"

#include "core/text.h"
#include "net/http_io.h"

#include <algorithm>
#include <system_error>

namespace vantrel::media {
namespace fs = std::filesystem;

bool isTrackId(std::string_view id)
{
    if (id.size() < 8 || id.size() > 64)
        return false;
    // The id also serves as a file name in the art folder; with neither slash nor dot allowed it
    // cannot lead to another folder.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

const char* mediaTypeOf(const fs::path& path)
{
    std::string ext = path.extension().string();
    // No extension gives an empty string and a name ending in a dot gives ".", so both stop here;
    // "a.MP3" goes on as "mp3".
    if (ext.size() < 2)
        return "application/octet-stream";
    ext = core::lowerAscii(std::string_view(ext).substr(1));
    struct Entry
    {
        const char* ext;
        const char* type;
    };
    static constexpr Entry kTypes[] = {
        {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},  {"m4a", "audio/mp4"},   {"m4b", "audio/mp4"},
        {"aac", "audio/aac"},   {"wav", "audio/wav"},   {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"}, {"flac", "audio/flac"}, {"wma", "audio/x-ms-wma"},
    };
    for (const Entry& entry : kTypes) {
        if (ext == entry.ext)
            return entry.type;
    }
    return "application/octet-stream";
}

const char* sniffArtType(std::string_view b)
{
    auto at = [&](std::size_t offset, std::string_view bytes) {
        // The length is tested first because substr throws when the offset lies past the end.
        return b.size() >= offset + bytes.size() && b.substr(offset, bytes.size()) == bytes;
    };
    if (at(0, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (at(0, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    // RIFF is a container for other formats too; the name at offset 8, after the four size bytes,
    // tells WEBP apart.
    if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP"))
        return "image/webp";
    if (at(0, "GIF87a") || at(0, "GIF89a"))
        return "image/gif";
    return "image/jpeg";
}

std::optional<ByteRange> parseRange(std::string_view value, std::uint64_t size)
{
    constexpr std::string_view kPrefix = "bytes=";
    // An empty file has no last byte, and size - 1 below would wrap around.
    if (size == 0 || value.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const std::string_view text = value.substr(kPrefix.size());
    const std::uint64_t end = size - 1;
    if (!text.empty() && text.front() == '-') {
        std::uint64_t count = 0;
        if (!net::parseDecimal(text.substr(1), count) || count == 0)
            return std::nullopt;
        // The last n bytes: "bytes=-500" of 2000 gives 1500 to 1999, and a count of 2000 or more
        // gives the whole file.
        return ByteRange{count >= size ? 0 : size - count, end};
    }
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    ByteRange range;
    if (!net::parseDecimal(text.substr(0, dash), range.first) || range.first > end)
        return std::nullopt;
    range.last = end;
    // Without a number after the dash the range runs to the end. A last byte past the end is cut
    // back: "bytes=100-9999" of 2000 gives 100 to 1999.
    if (dash + 1 < text.size()) {
        if (!net::parseDecimal(text.substr(dash + 1), range.last))
            return std::nullopt;
        range.last = std::min(range.last, end);
    }
    // Refuses "bytes=5-2", so callers can compute last - first + 1 without wrapping.
    if (range.last < range.first)
        return std::nullopt;
    return range;
}

bool isInside(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    // Whole components are compared, so "/music2/a" is not inside "/music", as a plain text prefix
    // would have it.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator shows up as an empty last component.
        if (r->empty() && std::next(r) == root.end())
            return true;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

std::optional<fs::path> canonicalOf(const fs::path& path)
{
    std::error_code ec;
    // The error_code overload turns a missing file into an empty result instead of an exception.
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return canonical;
}

} // namespace vantrel::media
