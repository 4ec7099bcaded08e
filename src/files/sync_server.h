#pragma once

// The synchronous file service: a small HTTP/1.1 server on the loopback that the UI's bridge
// calls with one blocking POST to /sync per operation. One request per connection. One thread
// reads every request (sync_reader.h), with admission by origin and per-run token before the
// body is read; a pool of warm request threads runs the operations and writes their replies.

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

// Whole requests are answered by request threads that stay for the next request: a thread
// runs one operation and writes its reply, then takes the next request waiting, or waits idle.
// A request that finds no idle thread gets a new one, up to SyncServer::kMaxRequestThreads;
// beyond that it waits its turn.
struct SyncServerSettings
{
    int keptIdle = 4;                          // idle threads that stay however long they wait
    std::chrono::milliseconds idleExit{10000}; // after which the others end
    // A connection that has not shown the token in its head must complete the head within
    // this; one that has, and every request body, has requestTimeout from its arrival.
    std::chrono::milliseconds headTimeout{5000};
    std::chrono::milliseconds requestTimeout = http::kTimeout; // also for writing a reply
    // Connections held at once (being read, waiting for a thread, being answered); 0: the
    // default, or half the process's descriptor limit when that is lower.
    int maxHeld = 0;
};

class SyncServer
{
public:
    static constexpr int kMaxRequestThreads = 64;
    static constexpr int kMaxHeld = 4096;

    using Settings = SyncServerSettings;

    // Binds 127.0.0.1 on a port chosen by the system and starts accepting. `origin` is the
    // only origin admitted (the app's own); `ops` answers the operations.
    static Result<std::unique_ptr<SyncServer>>
    start(std::string origin, std::shared_ptr<const SyncOps> ops, Settings settings = {});
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The per-run token: 32 lowercase hex digits. Never logged, written or returned.
    const std::string& token() const;

    // Ends the reader and the request threads. Idle threads end at once; a request still being
    // read is answered with a 500 at once, as is a reply still waiting for room to be sent;
    // requests already read are answered (those waiting for a thread included) as long as
    // their operations take a moment; an operation still running after that is left to end on
    // its own (it may be waiting on the thread that stops the server).
    void stop();

    // Request threads started and not yet ended, how many of them wait for a request, and
    // the requests read that wait for a thread.
    struct PoolCounts
    {
        int threads = 0;
        int idle = 0;
        int queued = 0;
    };
    PoolCounts poolCounts() const;

    struct Shared;

private:
    SyncServer() = default;

    std::shared_ptr<Shared> m_shared;
    std::uint16_t m_port = 0;
    std::thread m_readerThread;
};

} // namespace vantrel::files
