#pragma once

// What every part of the sidecar area shares: where the sidecar listens with the per-run token
// each request line must carry, and the sink the diagnostic lines go to (standard error in the
// program, a recorder in tests).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::sidecar {

struct Endpoint
{
    std::uint16_t port = 0; // 0: no sidecar
    std::string token;
    // How long one request may wait to connect, write and read its reply.
    std::chrono::milliseconds timeout{30000};
};

// Called from any of the area's threads; must be thread-safe.
using LogSink = std::function<void(std::string_view line)>;

LogSink stderrLog();

} // namespace vantrel::sidecar
