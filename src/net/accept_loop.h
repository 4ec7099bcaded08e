#pragma once

// One accept loop for the small HTTP servers: the listener and a stop signal are waited on
// together with poll(), so an idle server never wakes up. Each connection is served on its own
// thread, up to a cap in all and a cap per peer address. The threads that wait in poll() are
// the ones that serve: the thread that accepts a connection serves it (after making sure
// another thread is waiting), and a few stay warm afterwards, so a request costs no thread
// start and no hand-over between threads.
//
// A connection is a stranger until its handler admits it (it showed the server's token).
// When a cap is reached, a stranger makes room for the newcomer: the oldest one of the peer
// that holds the most connections (of the same peer, for the per-peer cap) is cut off. Only
// when every connection in the way is admitted is the newcomer closed at once. So callers
// that drip bytes without the token can fill the free places, never keep the token holder out.

#include "core/result.h"
#include "platform/socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace vantrel::net {

// A TCP listener on an IPv4 address (dotted text) with a port chosen by the system,
// non-blocking.
Result<platform::UniqueFd> listenTcp4(const std::string& address, int backlog = 64);

struct ConnectionCaps
{
    int total = 64;   // connections held at once
    int perPeer = 64; // of them from one peer address
    // Every connection admitted as it arrives: nothing is cut off, a newcomer over a cap is
    // closed (for a server whose callers show no token before their whole head).
    bool admitOnArrival = false;
};

// Handed to the handler with its connection.
class Admission
{
public:
    // The connection showed the token: it keeps its place until it ends.
    void admit();

private:
    friend class AcceptLoop;
    Admission(std::mutex& mutex, bool& admitted) : m_mutex(mutex), m_admitted(admitted) {}

    std::mutex& m_mutex;
    bool& m_admitted;
};

class AcceptLoop
{
public:
    // Runs on the connection's own thread; the loop closes the socket when it returns.
    using Serve = std::function<void(int socket, const sockaddr_in& peer, Admission& admission)>;

    // Starts the loop's thread. `logTag` prefixes the accept-failure line ("[media]").
    static Result<std::unique_ptr<AcceptLoop>>
    start(platform::UniqueFd listener, ConnectionCaps caps, std::string logTag, Serve serve);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    std::uint16_t port() const { return m_port; }
    // Ends the loop and closes the listener; connections still running finish on their own.
    void stop();
    // Connections being served that have been admitted.
    int admitted() const;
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
