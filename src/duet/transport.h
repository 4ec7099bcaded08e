#pragma once

// The peer transport Duet runs on: endpoints addressed and authenticated by their public key,
// connections between two of them, bidirectional and unidirectional streams inside those.
//
// Every call blocks its thread until it can answer and may be made from any thread. Once a
// connection ends (closed by either side, timed out, failed) every pending and later call on it
// or its streams fails with the end's text; only what had already arrived when the peer closed
// (bytes, stream ends, new streams) can still be taken first, so a farewell written just before
// a close is not lost. Two implementations stand behind this interface:
// QUIC over UDP (quic_transport.h) and an in-process one for fast protocol tests
// (memory_transport.h).

#include "core/result.h"
#include "duet/address.h"
#include "duet/identity.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::duet {

// How a connection ended. `text()` is the description its failures carry.
struct ConnectionEnd
{
    enum class Cause {
        ClosedLocally, // close() on this side, or the endpoint closed
        ClosedByPeer,  // the peer closed with an application code and reason
        TimedOut,      // nothing heard from the peer for the idle time-out
        Failed,        // handshake or protocol failure; `reason` describes it
    };
    Cause cause = Cause::Failed;
    std::uint64_t code = 0;
    std::string reason;

    std::string text() const;
};

class SendStream
{
public:
    virtual ~SendStream() = default; // a stream dropped unfinished is reset with code 0

    // Takes at least one byte of a non-empty `bytes`, waiting while the peer's flow-control
    // credit and the local buffer are used up. Answers how many bytes were taken.
    [[nodiscard]] virtual Result<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
    // Signals the clean end after everything written; does not wait for delivery.
    [[nodiscard]] virtual Result<void> finish() = 0;
    // Abandons the stream; the peer's reads fail with the code.
    virtual void reset(std::uint64_t code) = 0;

    [[nodiscard]] Result<void> writeAll(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void> writeAll(std::string_view bytes);
};

class RecvStream
{
public:
    virtual ~RecvStream() = default; // a stream dropped before its end asks the peer to stop

    // Reads what has arrived, up to `buffer.size()` (non-empty) bytes, waiting for at least
    // one. 0 means the stream ended cleanly. Credit is given back to the peer as bytes are read.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // Asks the peer to stop sending; later reads fail.
    virtual void stop(std::uint64_t code) = 0;

    // The rest of the stream. The buffer grows as bytes arrive and never past `limit`; a stream
    // longer than that fails.
    [[nodiscard]] Result<std::vector<std::uint8_t>> readToEnd(std::size_t limit);
};

struct BiStream
{
    std::unique_ptr<SendStream> send;
    std::unique_ptr<RecvStream> recv;
};

class Connection
{
public:
    virtual ~Connection() = default; // the last handle released closes with code 0

    // The peer's key as proven in the handshake.
    virtual const EndpointId& remoteId() const = 0;

    // Opening waits for stream credit from the peer. The peer accepts a stream once its first
    // bytes (or its end) arrive, so the opening side writes first.
    [[nodiscard]] virtual Result<BiStream> openBi() = 0;
    [[nodiscard]] virtual Result<BiStream> acceptBi() = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<SendStream>> openUni() = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<RecvStream>> acceptUni() = 0;

    // Ends the connection; the peer sees the code and reason. Later calls do nothing.
    virtual void close(std::uint64_t code, std::string_view reason) = 0;
    // How the connection ended, or nothing while it is open.
    virtual std::optional<ConnectionEnd> end() const = 0;
    // Waits until the connection ends.
    virtual ConnectionEnd waitEnd() = 0;
};

// A connection attempt that reached the endpoint; accept() completes its handshake. Dropping it
// unanswered refuses the connection.
class Incoming
{
public:
    virtual ~Incoming() = default;
    [[nodiscard]] virtual Result<std::shared_ptr<Connection>> accept() = 0;
};

class Endpoint
{
public:
    virtual ~Endpoint() = default; // closes the endpoint

    virtual const EndpointId& id() const = 0;
    // The id and the addresses this endpoint can be reached at now.
    virtual EndpointAddr address() const = 0;
    // Waits until the endpoint knows at least one address to publish; false on time-out.
    virtual bool waitOnline(std::chrono::milliseconds timeout) = 0;

    // Dials the address with one application protocol id. The connection reaches only the
    // endpoint whose id is `addr.id`: any other key fails the handshake.
    [[nodiscard]] virtual Result<std::shared_ptr<Connection>> connect(const EndpointAddr& addr,
                                                                      std::string_view alpn) = 0;
    // Waits for the next incoming connection; fails with "endpoint closed" once closed.
    [[nodiscard]] virtual Result<std::unique_ptr<Incoming>> accept() = 0;

    virtual bool isClosed() const = 0;
    // Closes every connection (code 0, "endpoint closed") and waits until that is sent.
    virtual void close() = 0;
};

// What every endpoint is built from. Tests use short time-outs.
struct EndpointConfig
{
    SecretKey secretKey{};
    // The application protocol ids accepted from dialling peers.
    std::vector<std::string> alpns;
    // A connection that hears nothing for this long has lost its peer.
    std::chrono::milliseconds idleTimeout{30'000};
    // A quiet connection sends a keep-alive this often, so only a lost path times out.
    std::chrono::milliseconds keepAlive{5'000};
    // Dialling gives up when the handshake has not completed in this time.
    std::chrono::milliseconds handshakeTimeout{10'000};
};

} // namespace vantrel::duet
