#pragma once

// The sidecar area's entry: the set-up step that starts our `node` sidecar, and the endpoint
// that the sidecar-backed commands send their requests to.

#include "sidecar/common.h"

#include <cstdint>

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// Set-up, GUI thread (it may hold it for about 4 s). Registers SuppressHighRate and
// PanelFloatLabels; when the sidecar starts, also its Endpoint and SidecarProcess and the exit
// hook that stops the forwarding and then the process. Every failure is one line on standard
// error and leaves the program running without a sidecar. Returns the port, 0 when none.
std::uint16_t start(app::Host& host);

// Where the sidecar-backed commands send their requests; port 0 when no sidecar runs.
Endpoint endpointOf(const app::Host& host);

} // namespace vantrel::sidecar
