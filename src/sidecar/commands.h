#pragma once

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// The Vedaved and panel commands: thin forwarders to the sidecar that never reject (an absent
// or failing sidecar gives a failure object or the idle fallbacks), and vedaved_smoke_finish.
Result<void> registerSidecarCommands(app::Host& host);

} // namespace vantrel::sidecar
