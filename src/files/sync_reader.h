#pragma once

// Reads the file service's requests off their sockets on one thread, an epoll loop over every
// connection: a slow or idle caller costs a socket and a buffer, never a request thread. The
// loop accepts, reads the head, applies routing and admission, reads the body of an admitted
// request and hands the whole request to the request threads; short replies (preflight, 403,
// 404, the 500s of unreadable requests) are written and drained here too.

#include "core/result.h"
#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel::files {

// A request read whole and admitted (token and origin checked): what a request thread needs
// to answer it.
struct AdmittedRequest
{
    platform::UniqueFd socket;
    std::string body; // exactly the announced length
    bool originIsOurs = false;
};

struct SyncReaderSetup
{
    int listener = -1;  // non-blocking
    int stopEvent = -1; // readable once the server stops
    std::string token;
    std::string origin;
    // A connection that has not shown the token must complete its head within this.
    std::chrono::milliseconds headTimeout{5000};
    // A whole request, from its connection's arrival until its body is read; also the limit
    // for writing a reply.
    std::chrono::milliseconds requestTimeout{30000};
    // Connections held at once, here and handed over. Beyond it the oldest connection still
    // waiting for a token-less head makes room, or else the new one is closed.
    int maxHeld = 4096;
    // Requests handed over and not yet answered (counted down by the request threads).
    const std::atomic<int>* handedOver = nullptr;
    std::function<void(AdmittedRequest)> handOver;
    // Called on every turn of the loop (at least once a second).
    std::function<void()> onTurn;
};

class SyncRequestReader
{
public:
    static Result<std::unique_ptr<SyncRequestReader>> create(SyncReaderSetup setup);
    ~SyncRequestReader();
    SyncRequestReader(const SyncRequestReader&) = delete;
    SyncRequestReader& operator=(const SyncRequestReader&) = delete;

    // Serves until the stop event: then answers every request still being read with a 500
    // and closes every connection it holds.
    void run();

private:
    struct Conn;
    using Clock = std::chrono::steady_clock;

    explicit SyncRequestReader(SyncReaderSetup setup);

    void turn(int fd, std::uint32_t events);
    void step(Conn& c);
    void acceptSome();
    void readHead(Conn& c);
    void scanForToken(Conn& c);
    void onHead(Conn& c, std::size_t headEnd);
    void readBody(Conn& c);
    void handOver(Conn& c);
    void failRequest(Conn& c, const std::string& text);
    void respond(Conn& c, std::string text, bool drain, bool logFailure);
    void writeOut(Conn& c);
    void drain(Conn& c);
    bool want(Conn& c, std::uint32_t events);
    void close(Conn& c);
    void setDeadline(Conn& c, Clock::time_point deadline);
    void expire();
    void stopAll();
    int held() const;

    SyncReaderSetup m_setup;
    platform::UniqueFd m_epoll;
    std::unordered_map<int, std::unique_ptr<Conn>> m_conns;
    std::list<Conn*> m_tokenless; // in heads without the token, oldest first
    Clock::time_point m_nextDeadline = Clock::time_point::max();
    std::vector<char> m_scratch;
};

} // namespace vantrel::files
