#pragma once

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// The Vedaved and panel commands: thin forwarders to the sidecar, run on the blocking pool,
// that never reject (an absent or failing sidecar gives a failure object or the idle
// fallbacks), and vedaved_smoke_finish. Part of the sidecar area's registration.
Result<void> addCommands(app::Host& host);

} // namespace vantrel::sidecar
