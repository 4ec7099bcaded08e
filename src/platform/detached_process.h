#pragma once

// Starts a program the host never waits for: its own session, standard streams on /dev/null,
// no descriptor above 2, the working folder inherited, and an environment without the host's
// own settings (VANTREL_*) or its debugging port (QTWEBENGINE_REMOTE_DEBUGGING).

#include "core/result.h"

#include <string>
#include <vector>

namespace vantrel::platform {

// The environment a started program gets: `environ` minus the host's private entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& environment);

// Execs `program` (no search, no shell) with one argv entry per argument. Succeeds once the
// program has replaced the child; fails with the system's error text ("Exec format error").
Result<void> startDetached(const std::string& program, const std::vector<std::string>& args);

} // namespace vantrel::platform
