#pragma once

// One accept loop for the small HTTP servers: the listener and a stop signal are waited on
// together with poll(), so an idle server never wakes up; each accepted connection gets its
// own detached thread, up to a cap; a connection over the cap is closed at once.

#include "core/result.h"
#include "platform/socket.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
    static Result<std::unique_ptr<AcceptLoop>> start(platform::UniqueFd listener, int maxConnections,
                                                     std::string logTag, Serve serve);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    std::uint16_t port() const { return m_port; }
    // Ends the loop and closes the listener; connections still running finish on their own.
    void stop();
    // Connections being served now.
    int active() const { return m_shared->active.load(); }

private:
    struct Shared
    {
        std::atomic<int> active{0};
    };
    AcceptLoop() = default;
    void run();

    platform::UniqueFd m_listener;
    platform::UniqueFd m_stop; // an eventfd
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::shared_ptr<const Serve> m_serve;
    std::string m_logTag;
    int m_max = 0;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace vantrel::net
