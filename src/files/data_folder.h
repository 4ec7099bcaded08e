#pragma once

// The data folder: the one folder where the user's pages, books and settings live. It is
// decided once per run: the user's explicit choice (the override file) first, then a folder
// that already holds work, and only then a fresh Documents/VantrelFiles.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::files {

inline constexpr const char* kDefaultFolderName = "VantrelFiles";
inline constexpr const char* kOverrideFileName = "vodud-avarid.json";

// Where the resolution looks; taken from the system by `vantrelBase`, given by tests.
struct DataFolderPlaces
{
    std::filesystem::path home;          // the profile folder
    std::filesystem::path documents;     // the (possibly redirected) Documents folder
    std::filesystem::path roamingConfig; // holds the override file
    std::optional<std::filesystem::path> oneDrive;
    std::optional<std::filesystem::path> oneDriveCommercial;
};

DataFolderPlaces systemPlaces();

// 100 for a `books` folder holding a subfolder, plus 10 per `page_` subfolder; 0 for anything
// that is not an existing folder.
std::uint32_t scoreCandidate(const std::filesystem::path& folder);

// The same path by components (paths compare case-sensitively here).
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Runs the resolution (creating the primary candidate when nothing better exists).
std::filesystem::path resolveDataFolder(const DataFolderPlaces& places);

// The data folder of this run: resolved at the first call, fixed afterwards. Thread-safe.
std::filesystem::path vantrelBase();

// The override: validated and written compactly, or removed. The running instance keeps its
// data folder; the change applies from the next start.
Result<void> setOverride(const std::filesystem::path& roamingConfig, const std::string& path);
Result<void> clearOverride(const std::filesystem::path& roamingConfig);

// The art folder below the data folder, used when the program ships none of its own.
std::filesystem::path dataArtFolder(const std::filesystem::path& dataFolder);

// The display text of a canonical path (no prefixes to strip on this system).
inline std::string stripVerbatimPrefix(const std::string& path)
{
    return path;
}

} // namespace vantrel::files
