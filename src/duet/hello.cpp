/*
 * Opens a session by trading Hello frames and checking the peer's. Both exchange functions rely on
 * `readHello` for the checks and differ in who speaks first; one side must dial and the other
 * accept, or both would wait for each other.
 */
#include "duet/hello.h"

#include "duet/frame_io.h"

namespace vantrel::duet {

// The invite token is not set here; a caller that has one must add it to the result.
Hello makeHello(const EndpointId& self, std::string displayName, std::string appVersion)
{
    return Hello{endpointIdText(self), std::move(displayName), kRevision, std::move(appVersion)};
}

Result<PeerHello> readHello(RecvStream& stream, const EndpointId& peer)
{
    auto frame = readFrame(stream, kControlLimit);
    if (!frame)
        return fail(frame.error());
    if (!*frame)
        return fail("peer closed before Hello");
    const auto* hello = std::get_if<Hello>(&**frame);
    if (!hello)
        return fail("expected Hello, got " + describeFrame(**frame));
    // Checked before the id, so a peer of another revision gets the message about updating.
    if (hello->revision != kRevision)
        return fail("Peer speaks Duet revision " + std::to_string(hello->revision) +
                    ", this build speaks " + std::to_string(kRevision) +
                    ". Update both to the same Vantrel version.");
    // The id in the Hello is only a claim; the handshake proved which key is at the other end.
    const std::string proven = endpointIdText(peer);
    if (hello->endpointId != proven)
        return fail("Hello names endpoint " + hello->endpointId +
                    ", but the connection was authenticated as " + proven);
    return PeerHello{hello->endpointId, hello->displayName, hello->inviteToken};
}

Result<PeerHello> exchangeHelloDialling(BiStream& control, const Hello& own,
                                        const EndpointId& peer)
{
    // The dialling side sends its Hello before it has seen anything from the peer.
    if (auto written = writeFrame(*control.send, own); !written)
        return fail(written.error());
    return readHello(*control.recv, peer);
}

Result<PeerHello> exchangeHelloAccepting(BiStream& control, const Hello& own,
                                         const EndpointId& peer)
{
    // The peer's Hello must pass every check before the own one is written, so a refused peer
    // receives no Hello in return.
    auto hello = readHello(*control.recv, peer);
    if (!hello)
        return fail(hello.error());
    if (auto written = writeFrame(*control.send, own); !written)
        return fail(written.error());
    return hello;
}

} // namespace vantrel::duet
