#pragma once

// File-system steps shared by the skin and widget plug-in listings: sorted listing of real
// package folders, size-capped manifest reads, containment on canonical paths, and paths as
// text. Package folders are the user's; nothing here follows a link out of them.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::panel {

// Manifests larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string pathText(const std::filesystem::path& path);

// The entries of a folder sorted by name (listing order differs between machines), or the
// system's error text.
Result<std::vector<std::filesystem::directory_entry>>
sortedEntries(const std::filesystem::path& folder);

// True for a real folder: not a symbolic link, metadata readable.
bool isRealFolder(const std::filesystem::directory_entry& entry);

// How reading a manifest ended.
struct ManifestRead
{
    enum class Status { Ok, Missing, Failed } status = Status::Ok;
    std::string text;  // Ok
    std::string error; // Failed: "file too large" or the system's text
};
ManifestRead readManifest(const std::filesystem::path& file);

// The canonical form of `folder / relative` when it is a regular file inside the canonical
// `folder`; nothing otherwise (missing, a folder, a link or path leading out).
std::optional<std::filesystem::path> containedFile(const std::filesystem::path& folder,
                                                   const std::string& relative);

// True when `inner` equals `outer` or lies below it (both canonical).
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The text without leading and trailing Unicode white space.
std::string trimUnicode(const std::string& text);

} // namespace vantrel::panel
