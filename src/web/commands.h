#pragma once

// The web area's entry: the commands `cloud_http_request` and `cloud_http_stream`, through
// which the UI reaches every web service (AI providers, token endpoints, cloud storage, local
// model and image servers).

#include "core/json.h"
#include "core/result.h"

#include <QString>
#include <functional>
#include <memory>

namespace vantrel::app {
class CommandRegistry;
class Host;
} // namespace vantrel::app

namespace vantrel::web {

class CloudHttp;

// A stream's events go to the window that called, under this name.
inline constexpr char kStreamEventName[] = "cloud-http-stream";

// Where a stream's events go: the calling window's label and the event's payload. Called on
// the transfer loop's thread, in order.
using StreamEventSink = std::function<void(const QString& label, const Json& payload)>;

[[nodiscard]] Result<void> addCloudHttpCommands(app::CommandRegistry& commands,
                                                std::shared_ptr<CloudHttp> service,
                                                StreamEventSink events);

// The web area: starts the relay, adds its commands and its event, and stops it at exit.
[[nodiscard]] Result<void> registerArea(app::Host& host);

} // namespace vantrel::web
