#pragma once

// The sidecar area's entry: its commands, states and events, and the set-up steps that start
// our `node` sidecar (spawned early, its ready line taken from the event loop while the page
// loads); and the endpoint that the sidecar-backed commands send their requests to.

#include "core/result.h"
#include "sidecar/common.h"

#include <cstdint>
#include <functional>

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// Registers SuppressHighRate and PanelFloatLabels, the commands, the event names, and the
// set-up steps. Once the sidecar serves (a smoke run's ready step may hold the GUI thread for
// up to about 4 s; a normal start takes the line from the event loop), also its Endpoint and
// SidecarProcess and the exit hook that stops the forwarding and then the process. Every
// failure is one line on standard error and leaves the program running without a sidecar
// (endpoint port 0).
Result<void> registerArea(app::Host& host);

// Where the sidecar-backed commands send their requests; port 0 when no sidecar runs. Off the
// GUI thread it first waits (a few seconds at most) for a sidecar still starting; on the GUI
// thread it answers at once, port 0 until the sidecar serves.
Endpoint endpointOf(const app::Host& host);

// Runs `work` on the GUI thread with the endpoint once the sidecar's launch has settled (at
// once when it has, or when no sidecar was started). Nothing runs after exit has begun.
void whenSettled(app::Host& host, std::function<void(const Endpoint&)> work);

} // namespace vantrel::sidecar
