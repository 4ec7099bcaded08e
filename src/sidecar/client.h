#pragma once

// Requests to the sidecar: one connection per request, one JSON line out (`op`, the per-run
// `token`, and `payload` when there is one), one JSON line back. Blocking; each call holds
// nothing shared, so any number may run at once from any thread.

#include "core/json.h"
#include "core/result.h"
#include "sidecar/common.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::sidecar {

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// The reply value, or a failure text: "no sidecar port", the socket's error text, "empty
// sidecar response", or the JSON parser's message.
[[nodiscard]] Result<Json> request(const Endpoint& endpoint, std::string_view method,
                                   const std::optional<Json>& payload = std::nullopt,
                                   std::chrono::milliseconds timeout = kRequestTimeout);

// The reply unchanged, or {ok: false, code: "sidecar-unavailable" | "sidecar-rpc-failed",
// message}. Never fails; port 0 opens no connection.
Json call(const Endpoint& endpoint, std::string_view method,
          const std::optional<Json>& payload = std::nullopt);

// True only for a reply that is an object with `ok` true.
bool ping(const Endpoint& endpoint);

// The request line, "\n" included.
std::string requestLine(std::string_view method, std::string_view token,
                        const std::optional<Json>& payload);

} // namespace vantrel::sidecar
