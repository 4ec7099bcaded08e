#pragma once

// Where the program keeps things on this system (XDG base directories):
//   application data        $XDG_DATA_HOME/<app id>    window state, cache epoch, identity
//   local application data  $XDG_CACHE_HOME/<app id>   web-view cache, downloads staging
//   roaming settings        $XDG_CONFIG_HOME/Vantrel   the data-folder override
//   runtime                 $XDG_RUNTIME_DIR           the hand-off port file

#include "core/result.h"

#include <filesystem>

namespace vantrel::platform {

inline constexpr const char* kAppIdentifier = "com.vantrel.app";

Result<std::filesystem::path> appDataDir();
Result<std::filesystem::path> localAppDataDir();
Result<std::filesystem::path> roamingConfigDir();
Result<std::filesystem::path> documentsDir();
std::filesystem::path homeDir();

// A private per-user folder for runtime files: $XDG_RUNTIME_DIR when it is an absolute folder
// owned by this user and closed to others, else /tmp/vantrel-<uid>, created 0700 and checked.
Result<std::filesystem::path> runtimeDir();

} // namespace vantrel::platform
