#pragma once

namespace vantrel::platform {

// The system this build runs on, as the page's getPlatform reports it.
inline constexpr const char* kPlatformName = "linux";

} // namespace vantrel::platform
