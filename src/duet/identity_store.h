#pragma once

// The lasting identity: `duet/identity.key` in the application-data folder, exactly the 32
// secret-key bytes. The folder is kept 0700 and the file 0600 (tightened when found wider);
// the file is replaced atomically and never read or written through a symbolic link. The key
// itself is never logged.

#include "duet/identity.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantrel::duet {

using LogSink = std::function<void(std::string_view line)>;

// The saved key, or a new one (saved when possible). Never fails: without an application-data
// folder the key is minted for this run only. Each outcome other than a good file is one line
// on `log`, except an unreadable file, which is replaced silently.
SecretKey loadIdentity(const std::optional<std::filesystem::path>& appData, const LogSink& log);

} // namespace vantrel::duet
