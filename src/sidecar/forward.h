#pragma once

// Commands that forward one request to the sidecar: read the arguments into a payload, send
// it, answer with the reply. Shared by every area whose work the sidecar does. The handlers
// block on the request, so they are registered on the blocking pool.

#include "app/commands.h"
#include "core/json.h"
#include "core/result.h"

#include <functional>
#include <optional>
#include <string>

namespace vantrel::app {
class Host;
}

namespace vantrel::sidecar {

// What a forwarder sends: the payload (or none), or the argument failure that rejects the call.
using PayloadReader = std::function<Result<std::optional<Json>>(const app::Args&)>;
// The answer when no sidecar runs.
using Fallback = std::function<Json()>;
// The answer when the request failed, from the request's error text.
using FailureMap = std::function<Json(const std::string& error)>;

// {ok: false, code: "sidecar-unavailable", message: "Node sidecar is not running"}.
Json unavailable();

// Sends no payload member.
Result<std::optional<Json>> noPayload(const app::Args&);

// Answers with sidecar::call's value: the reply unchanged, or its failure objects; `fallback`
// without a sidecar (no connection is made). `afterReply` sees the answer before it goes back.
app::Handler forward(app::Host& host, std::string method, PayloadReader readPayload,
                     Fallback fallback = unavailable,
                     std::function<void(const Json&)> afterReply = {});

// Answers with the reply unchanged; `fallback` without a sidecar, `failed` when the request
// fails (connect, write, read, time-out, an empty or unparsable reply).
app::Handler forwardRequest(app::Host& host, std::string method, PayloadReader readPayload,
                            Fallback fallback, FailureMap failed);

} // namespace vantrel::sidecar
