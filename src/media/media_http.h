#pragma once

// The media server's rules, apart from its sockets: track ids, media types by extension, art
// sniffed from its first bytes, byte ranges, and containment in a library folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::media {

// 8 to 64 characters, each an ASCII letter or digit, "_" or "-".
bool isTrackId(std::string_view id);

// By the extension, ASCII lower-cased; "application/octet-stream" for any other.
const char* mediaTypeOf(const std::filesystem::path& path);

// From up to the first 16 bytes: JPEG, PNG, WEBP or GIF; "image/jpeg" when none matches.
const char* sniffArtType(std::string_view firstBytes);

struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// A Range value ("bytes=a-b", "bytes=a-", "bytes=-n") against a size greater than 0; nothing
// when it is malformed or cannot be satisfied.
std::optional<ByteRange> parseRange(std::string_view value, std::uint64_t size);

// Whether the root's components are a prefix of the path's (both canonical).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

// The path as the file system resolves it (every link followed); nothing when it is gone.
std::optional<std::filesystem::path> canonicalOf(const std::filesystem::path& path);

} // namespace vantrel::media
