#pragma once

// The hello exchange that opens every session on a fresh control stream: the dialling side
// writes its Hello and then reads the peer's, the accepting side the other way round. The
// first failure ends the exchange; the caller then releases the connection without sending
// anything more.

#include "core/result.h"
#include "duet/identity.h"
#include "duet/protocol.h"
#include "duet/transport.h"

#include <optional>
#include <string>

namespace vantrel::duet {

struct PeerHello
{
    std::string endpointId;
    std::string displayName;
    std::optional<std::string> inviteToken;
};

Hello makeHello(const EndpointId& self, std::string displayName, std::string appVersion);

// Reads the peer's first frame and checks it: a Hello, of this revision, naming the key the
// connection authenticated (`peer`).
[[nodiscard]] Result<PeerHello> readHello(RecvStream& stream, const EndpointId& peer);

[[nodiscard]] Result<PeerHello> exchangeHelloDialling(BiStream& control, const Hello& own,
                                                      const EndpointId& peer);
[[nodiscard]] Result<PeerHello> exchangeHelloAccepting(BiStream& control, const Hello& own,
                                                       const EndpointId& peer);

} // namespace vantrel::duet
