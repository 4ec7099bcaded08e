#pragma once

// The touch-writer server: while the user shares the writer desk, a small HTTP/1.1 server
// for a phone or tablet on the local network. It serves the touch-writer page under the
// share's token, follows the desk through a server-sent event stream fed by push(), and hands
// each posted action to the main window. One request per connection; every reply closes its
// connection except the event stream.

#include "core/json.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::writer_remote {

// Delivers an event (name, compact JSON payload) to the main window; the error text when it
// cannot be delivered.
using Emit = std::function<Result<void>(const std::string& event, const std::string& payload)>;

// Writes an ordinary reply (status, media type, body) with the CORS block; the first write
// error is the result.
Result<void> send_reply(int fd, int status, std::string_view type, std::string_view body);

// The whole request head, and then the whole body of an action, must arrive within these,
// however slowly their bytes come.
inline constexpr std::chrono::milliseconds kHeadDeadline{15000};
inline constexpr std::chrono::milliseconds kBodyDeadline{15000};

struct ServerOptions
{
    // Silence after which an event stream gets a ": keepalive" comment.
    std::chrono::milliseconds keepaliveAfter{15000};
    // Tests shorten these; the server runs with the defaults.
    std::chrono::milliseconds headDeadline = kHeadDeadline;
    std::chrono::milliseconds bodyDeadline = kBodyDeadline;
};

class WriterRemoteServer
{
public:
    // Connections held at once, and of them from one peer address. A connection whose request
    // line has not shown the token is the first to make room for another (net/accept_loop.h).
    static constexpr int kMaxConnections = 32;
    static constexpr int kMaxPerPeer = 16;
    static constexpr int kMaxEventStreams = 8;

    // Listens on `bindAddress` (IPv4 text) with a port chosen by the system.
    static Result<std::unique_ptr<WriterRemoteServer>> start(const std::string& bindAddress,
                                                             std::string token, Emit emit,
                                                             ServerOptions options = {});
    ~WriterRemoteServer();
    WriterRemoteServer(const WriterRemoteServer&) = delete;
    WriterRemoteServer& operator=(const WriterRemoteServer&) = delete;

    std::uint16_t port() const;
    // For tests: the connections being served that showed the token.
    int admittedConnections() const;
    // Sends the snapshot to every open event stream and keeps it for streams opened later;
    // senders whose stream has ended are dropped.
    void push(const Json& snapshot);
    // Ends the server: every event stream ends within a loop round, the listener closes.
    void stop();

    struct Context;

private:
    WriterRemoteServer() = default;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace vantrel::writer_remote
