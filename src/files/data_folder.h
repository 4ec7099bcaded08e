#pragma once

// The data folder: where the user's pages live.

#include <filesystem>

namespace vantrel::files {

// Documents/VantrelFiles, created when missing.
std::filesystem::path resolveDataFolder();

// The art folder below the data folder, used when the program ships none of its own.
std::filesystem::path dataArtFolder(const std::filesystem::path& dataFolder);

} // namespace vantrel::files
