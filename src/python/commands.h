#pragma once

// The Python, board and terminal commands: thin forwarders to the sidecar, which runs Python,
// drives boards and starts shell commands. Output comes back later as sidecar events, which
// the sidecar area's forwarder re-emits. Nothing is kept here between calls.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::python {

[[nodiscard]] Result<void> registerArea(app::Host& host);

} // namespace vantrel::python
