#pragma once

// One accept loop for the small HTTP servers: the listener and a stop signal are waited on
// together with poll(), so an idle server never wakes up. Each connection is served on its own
// thread, up to a cap; a connection over the cap is closed at once. The threads that wait in
// poll() are the ones that serve: the thread that accepts a connection serves it (after making
// sure another thread is waiting), and a few stay warm afterwards, so a request costs no
// thread start and no hand-over between threads.

#include "core/result.h"
#include "platform/socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

namespace vantrel::net {

// A TCP listener on an IPv4 address (dotted text) with a port chosen by the system,
// non-blocking.
Result<platform::UniqueFd> listenTcp4(const std::string& address, int backlog = 64);

class AcceptLoop
{
public:
    // Runs on the connection's own thread; the socket closes when the handler returns.
    using Serve = std::function<void(platform::UniqueFd socket, const sockaddr_in& peer)>;

    // Starts the loop's thread. `logTag` prefixes the accept-failure line ("[media]").
    static Result<std::unique_ptr<AcceptLoop>>
    start(platform::UniqueFd listener, int maxConnections, std::string logTag, Serve serve);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    std::uint16_t port() const { return m_port; }
    // Ends the loop and closes the listener; connections still running finish on their own.
    void stop();
    // Threads kept waiting once their connection is served.
    static constexpr int kWarmThreads = 4;

    struct Shared;

private:
    AcceptLoop() = default;

    std::shared_ptr<Shared> m_shared;
    std::uint16_t m_port = 0;
    bool m_stopped = false;
};

} // namespace vantrel::net
