/*
 * Gives the package listings their shared file-system steps, reporting trouble through return
 * values instead of filesystem exceptions. Containment rests on two parts: containedFile resolves
 * links in both paths, and isWithin then compares them component by component. The UTF-8 decoder
 * below serves only the trimming of manifest text.
 */
#include "panel/package_files.h"

#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantrel::panel {
namespace fs = std::filesystem;

// For display and replies: once a byte has been replaced, the text no longer leads back to the
// file, so keep the original path for file access.
std::string pathText(const fs::path& path)
{
    return core::sanitizeUtf8(path.native());
}

Result<std::vector<fs::directory_entry>> sortedEntries(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail(ec.message());
    std::vector<fs::directory_entry> entries;
    // A failed increment turns the iterator into the end iterator, so the loop stops by itself and
    // the check after it tells an error from a complete listing. A partial listing is never
    // returned.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec)
        return fail(ec.message());
    // Compares raw bytes, so the order does not depend on the locale: "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

bool isRealFolder(const fs::directory_entry& entry)
{
    std::error_code ec;
    // Looks at the entry itself; a status that follows links would report a link to a folder as a
    // folder.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec)
        return false;
    return !fs::is_symlink(status) && fs::is_directory(status);
}

ManifestRead readManifest(const fs::path& file)
{
    ManifestRead read;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
        // A file that is not there may show up with or without an error code, and both forms count
        // as Missing. Other errors, such as a denied permission, are Failed.
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            read.status = ManifestRead::Status::Missing;
            return read;
        }
        read.status = ManifestRead::Status::Failed;
        read.error = ec.message();
        return read;
    }
    // Refuses a large regular file before opening it. A failed size query is let through, because
    // the read loop applies the same limit.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(file, ec);
        if (!ec && size > kMaxManifestBytes) {
            read.status = ManifestRead::Status::Failed;
            read.error = "file too large";
            return read;
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        read.status = ManifestRead::Status::Failed;
        read.error = std::strerror(errno);
        return read;
    }
    std::string text;
    char buffer[16384];
    // The last, short read sets the fail bit but still delivers bytes. Without the gcount test a
    // file shorter than the buffer would come out empty.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        // Holds the limit for a file that grows while being read or has no usable size. Exactly
        // 1048576 bytes still pass.
        if (text.size() > kMaxManifestBytes) {
            read.status = ManifestRead::Status::Failed;
            read.error = "file too large";
            return read;
        }
    }
    // A normal end of file sets the eof and fail bits but not bad, so this catches real read
    // errors only.
    if (in.bad()) {
        // Reading a folder fails here ("Is a directory").
        read.status = ManifestRead::Status::Failed;
        read.error = std::strerror(errno ? errno : EIO);
        return read;
    }
    read.text = std::move(text);
    return read;
}

// Compares whole components, so /a/bc is not within /a/b, which a plain string prefix test would
// accept. It does not touch the disk, hence the need for canonical paths.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

std::optional<fs::path> containedFile(const fs::path& folder, const std::string& relative)
{
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    // An absolute `relative` replaces the folder when joined, and a link may lead anywhere, so the
    // result is judged only after it is resolved.
    const fs::path file = fs::canonical(folder / fs::path(relative), ec);
    if (ec)
        return std::nullopt;
    // isWithin also accepts equal paths, so the folder itself, as named by ".", is excluded
    // separately.
    if (file == root || !isWithin(file, root))
        return std::nullopt;
    if (!fs::is_regular_file(file, ec) || ec)
        return std::nullopt;
    return file;
}

namespace {

bool isUnicodeSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point at `at` and its length in bytes (invalid bytes count as one, never space).
std::pair<char32_t, std::size_t> decodeAt(const std::string& s, std::size_t at)
{
    const auto b = static_cast<unsigned char>(s[at]);
    auto cont = [&](std::size_t k) {
        return at + k < s.size() && (static_cast<unsigned char>(s[at + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) {
        return char32_t(static_cast<unsigned char>(s[at + k]) & 0x3F);
    };
    // The cont tests must come before bits, which does no bounds check of its own. Bytes C2 A0
    // give (2 << 6) | 0x20 = 0xA0, a no-break space; a sequence cut off by the end of the text
    // falls through to the last return.
    if (b < 0x80)
        return {b, 1};
    if ((b & 0xE0) == 0xC0 && cont(1))
        return {(char32_t(b & 0x1F) << 6) | bits(1), 2};
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
        return {(char32_t(b & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {(char32_t(b & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
    return {0xFFFD, 1};
}

} // namespace

std::string trimUnicode(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, n] = decodeAt(text, start);
        if (!isUnicodeSpace(c))
            break;
        start += n;
    }
    // Scans forward and moves `end` past each non-space character, since UTF-8 is decoded from its
    // lead byte. For "  a b " start is 2 and end becomes 3, then 5, which gives "a b". Text of
    // white space only leaves end equal to start, so the result is empty.
    std::size_t end = start;
    std::size_t at = start;
    while (at < text.size()) {
        auto [c, n] = decodeAt(text, at);
        at += n;
        if (!isUnicodeSpace(c))
            end = at;
    }
    return text.substr(start, end - start);
}

} // namespace vantrel::panel
