#pragma once

// The peer transport over QUIC (ngtcp2 with GnuTLS) on the machine's own UDP addresses. Each
// side presents its Ed25519 key as a raw public key in TLS 1.3 and the other side checks it:
// the dialler that the key is the id it dialled, the acceptor that a key was presented at all,
// so `Connection::remoteId()` is always the key proven in the handshake. ALPN is mandatory.
// There are no relays, no discovery and no port mapping: peers dial the `Ip` addresses of an
// address record directly, in their order, each started a quarter second after the one before
// unless that one has answered, and keep the first connection whose handshake completes.

#include "duet/transport.h"

#include <memory>

namespace vantrel::duet {

struct QuicConfig
{
    EndpointConfig endpoint;
    // The local UDP address; the unspecified IPv6 address takes IPv4 too where the system
    // allows, and port 0 picks a free port.
    IpAddr bindAddress{asio::ip::address_v6::any(), 0};
};

[[nodiscard]] Result<std::shared_ptr<Endpoint>> bindQuicEndpoint(const QuicConfig& config);

} // namespace vantrel::duet
