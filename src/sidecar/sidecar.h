#pragma once

// The sidecar area's entry: its commands, states and events, and the two set-up steps that
// start our `node` sidecar (spawned early, its ready line taken once the window is built);
// and the endpoint that the sidecar-backed commands send their requests to.

#include "core/result.h"
#include "sidecar/common.h"

#include <cstdint>

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// Registers SuppressHighRate and PanelFloatLabels, the commands, the event names, and the
// set-up steps. Once the sidecar serves (the ready step may hold the GUI thread for up to
// about 4 s), also its Endpoint and SidecarProcess and the exit hook that stops the
// forwarding and then the process. Every failure is one line on standard error and leaves the
// program running without a sidecar (endpoint port 0).
Result<void> registerArea(app::Host& host);

// Where the sidecar-backed commands send their requests; port 0 when no sidecar runs.
Endpoint endpointOf(const app::Host& host);

} // namespace vantrel::sidecar
