#pragma once

// The peer transport inside one process, for fast protocol tests: endpoints bound on a
// MemoryNetwork reach each other by id alone. It keeps the QUIC transport's behaviour that
// callers rely on (clean ends, resets, close codes and reasons seen by the peer, flow control
// that makes writers wait, idle time-outs after a lost path) and adds faults a test can inject:
// a delay on every delivery and a path that drops everything.

#include "duet/transport.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace vantrel::duet {

namespace memory_detail {
struct Network;
}

class MemoryNetwork
{
public:
    struct Options
    {
        // Bytes a stream holds unread before its writer waits.
        std::size_t streamWindow = 256 * 1024;
    };

    MemoryNetwork();
    explicit MemoryNetwork(Options options);
    ~MemoryNetwork();
    MemoryNetwork(const MemoryNetwork&) = delete;
    MemoryNetwork& operator=(const MemoryNetwork&) = delete;

    // Fails when an open endpoint with the same key is already bound.
    [[nodiscard]] Result<std::shared_ptr<Endpoint>> bind(const EndpointConfig& config);

    // Everything sent from now on arrives this much later (the handshake takes two of it).
    void setDelay(std::chrono::milliseconds delay);
    // Cuts the path of every open connection: what is in flight and everything sent later is
    // lost, so each side times out after its idle time-out. New connections are not affected.
    void dropEverything();

private:
    std::shared_ptr<memory_detail::Network> m_network;
};

} // namespace vantrel::duet
