#pragma once

// The local files the web view may load through vantrel://app/local-file/<absolute path>:
// widget plug-in modules and skin assets, and nothing else. A request is answered only for a
// regular file whose canonical path lies inside the canonical panel/widgets or panel/skins
// folder of the application-data folder and whose type is a script module, JSON, a style
// sheet or a raster image; no `..` segment, no link leading out, no HTML.

#include <QString>
#include <filesystem>
#include <optional>

namespace vantrel::panel {

inline constexpr const char* kLocalFilePrefix = "/local-file/";

// The canonical file to serve for a decoded request path below kLocalFilePrefix, or nothing.
std::optional<std::filesystem::path> localFileFor(const QString& urlPath,
                                                  const std::filesystem::path& appDataDir);

} // namespace vantrel::panel
