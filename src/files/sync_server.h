#pragma once

// The synchronous file service: a small HTTP/1.1 server on the loopback that the UI's bridge
// calls with one blocking POST to /sync per operation. One request per connection, one thread
// per connection at a time (taken from a pool of warm threads), admission by origin and
// per-run token before the body is read.

#include "core/result.h"
#include "files/sync_request.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::files {

namespace http {

inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::size_t kHeadReadStep = 256;
inline constexpr std::size_t kBodyReadStep = 65536;
// Page saves carry images as Base64; anything beyond this is not a request of ours.
inline constexpr std::uint64_t kMaxBodyBytes = 512ull << 20;
inline constexpr std::chrono::seconds kTimeout{30};

struct Head
{
    std::string requestLine;
    std::vector<std::string> lines; // header lines, without line ends
};

Head parseHead(std::string_view head);
// The first header of that name (ASCII case-insensitive), trimmed; nothing when absent.
std::optional<std::string> header(const Head& head, std::string_view name);
// Content-Length as the service reads it: absent or unreadable counts as 0.
std::uint64_t contentLength(const Head& head);

// The head of a reply with a JSON body of that size (up to and with the empty line).
std::string replyHead(int status, std::size_t bodySize, bool withCors, std::string_view origin);
std::string reply(int status, std::string_view body, bool withCors, std::string_view origin);
std::string preflightReply(bool withCors, std::string_view origin);

} // namespace http

// Connections are served by request threads that stay for the next connection: a thread
// serves one connection from start to finish, then waits, idle, for another. A connection that
// finds no idle thread gets a new one (never more than SyncServer::kMaxConnections threads).
struct SyncPoolSettings
{
    int keptIdle = 4; // idle threads that stay however long they wait
    std::chrono::milliseconds idleExit{10000}; // after which the others end
};

class SyncServer
{
public:
    static constexpr int kMaxConnections = 64;

    using PoolSettings = SyncPoolSettings;

    // Binds 127.0.0.1 on a port chosen by the system and starts accepting. `origin` is the
    // only origin admitted (the app's own); `ops` answers the operations.
    static Result<std::unique_ptr<SyncServer>> start(std::string origin,
                                                     std::shared_ptr<const SyncOps> ops,
                                                     PoolSettings pool = {});
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The per-run token: 32 lowercase hex digits. Never logged, written or returned.
    const std::string& token() const;

    // Ends the accept loop and the request threads. Idle threads end at once; waiting on a
    // client (for the rest of a request, for room to send) ends at once with a 500; an operation
    // still running has a moment to finish and be answered, and is left to end on its own after
    // that (it may be waiting on the thread that stops the server).
    void stop();

    // Request threads started and not yet ended, and how many of them wait for a connection.
    struct PoolCounts
    {
        int threads = 0;
        int idle = 0;
    };
    PoolCounts poolCounts() const;

    struct Shared;

private:
    SyncServer() = default;

    std::shared_ptr<Shared> m_shared;
    std::uint16_t m_port = 0;
    std::thread m_acceptThread;
};

} // namespace vantrel::files
