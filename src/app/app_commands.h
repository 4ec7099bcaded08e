#pragma once

#include "core/result.h"

namespace vantrel::app {

class Host;

// The main-window commands, get_sync_port and take_pending_open_files (the app area's).
Result<void> addAppCommands(Host& host);

} // namespace vantrel::app
