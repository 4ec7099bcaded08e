#pragma once

// The web view's HTTP and code caches are dropped once whenever the epoch below changes, so a
// new version never runs against code cached by an old one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

inline constexpr const char* kWebviewCacheEpoch = "1213";
inline constexpr const char* kCacheEpochFile = "webview-cache-epoch.txt";

struct WebviewCacheFolders
{
    std::optional<std::filesystem::path> appData; // holds the epoch file
    std::vector<std::filesystem::path> caches;    // the web view's HTTP and code caches
    std::string cachesError;                      // why the caches' folder is unknown
};

// Compares the stored epoch, wipes the caches and records the new epoch; every problem is
// reported through `log` (one line each, "[webview-cache] ...") and start-up goes on.
void applyWebviewCacheEpoch(const WebviewCacheFolders& folders,
                            const std::function<void(const std::string&)>& log);

} // namespace vantrel::app
