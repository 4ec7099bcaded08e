#include "files/sync_server.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vantrel::files {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long stop() waits for requests still being answered.
constexpr auto kStopGrace = 500ms;

struct SyncServer::Shared
{
    platform::UniqueFd listener;
    platform::UniqueFd stopEvent; // an eventfd, readable once stop() has begun
    std::string token;
    std::string origin;
    std::shared_ptr<const SyncOps> ops;
    PoolSettings pool;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};

    // A request thread and what it is handed: it waits on `wake`, idle, until the accept loop
    // gives it a connection. An entry lives until its thread is joined, by the accept loop or
    // by stop(), so the accept loop may wake it after letting go of the lock.
    struct Worker
    {
        std::thread thread;
        std::condition_variable wake;
        platform::UniqueFd socket;
    };

    std::mutex poolMutex;
    std::vector<Worker*> idle;   // most recently idle last; taken from the back
    std::list<Worker> workers;   // every request thread not yet joined
    std::list<Worker> ended;     // threads that ended idle, to be joined
    std::list<Worker> abandoned; // still busy when the server stopped; they end on their own
    std::atomic<bool> haveEnded{false};
};

namespace http {
namespace {

// Header values end at the line; spaces and tabs around them are not part of the value.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

void appendCorsLines(std::string& out, std::string_view origin)
{
    out.append("Access-Control-Allow-Origin: ");
    out.append(origin);
    out.append("\r\nVary: Origin\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
               "Access-Control-Allow-Headers: Content-Type, X-Sync-Token\r\n"
               "Access-Control-Allow-Private-Network: true\r\n");
}

void appendNumber(std::string& out, std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

Head parseHead(std::string_view text)
{
    Head head;
    bool first = true;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first)
            head.requestLine = std::string(line);
        else
            head.lines.emplace_back(line);
        first = false;
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return head;
}

std::optional<std::string> header(const Head& head, std::string_view name)
{
    for (const std::string& line : head.lines) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            core::equalsIgnoringAsciiCase(std::string_view(line).substr(0, name.size()), name))
            return std::string(trim(std::string_view(line).substr(name.size() + 1)));
    }
    return std::nullopt;
}

std::uint64_t contentLength(const Head& head)
{
    auto value = header(head, "Content-Length");
    if (!value)
        return 0;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return 0;
    return length;
}

std::string replyHead(int status, std::size_t bodySize, bool withCors, std::string_view origin)
{
    std::string out;
    out.reserve(384 + origin.size());
    out.append("HTTP/1.1 ");
    appendNumber(out, static_cast<std::uint64_t>(status));
    out.push_back(' ');
    out.append(statusText(status));
    out.append("\r\nContent-Type: application/json\r\nContent-Length: ");
    appendNumber(out, bodySize);
    out.append("\r\nConnection: close\r\n");
    if (withCors)
        appendCorsLines(out, origin);
    out.append("\r\n");
    return out;
}

std::string reply(int status, std::string_view body, bool withCors, std::string_view origin)
{
    std::string out = replyHead(status, body.size(), withCors, origin);
    out.append(body);
    return out;
}

std::string preflightReply(bool withCors, std::string_view origin)
{
    std::string out = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n";
    if (withCors)
        appendCorsLines(out, origin);
    out += "\r\n";
    return out;
}

} // namespace http

namespace {

// Reads and writes of one request against its deadline. Waiting on the client also ends when
// the server stops.
class Connection
{
public:
    Connection(int fd, int stopEvent)
        : m_fd(fd), m_stopEvent(stopEvent), m_deadline(Clock::now() + http::kTimeout)
    {
    }

    Result<std::size_t> read(char* buffer, std::size_t size)
    {
        int lastError = EAGAIN;
        for (;;) {
            // Try first and wait only when nothing is there: most reads find data at once.
            const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(platform::errnoText(errno));
            lastError = errno;
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (remaining <= 0ms)
                return fail("timed out reading request (" + platform::errnoText(lastError) + ")");
            pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
            if (::poll(pfd, 2, static_cast<int>(remaining.count())) < 0 && errno != EINTR)
                return fail(platform::errnoText(errno));
            if (pfd[1].revents & POLLIN)
                return fail("server stopped while reading request");
        }
    }

    Result<void> write(std::string_view data) { return writeParts(data, {}); }

    // The two parts in one system call where the socket takes them.
    Result<void> writeParts(std::string_view first, std::string_view second)
    {
        const auto deadline = Clock::now() + http::kTimeout;
        int lastError = EAGAIN;
        while (!first.empty() || !second.empty()) {
            iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                              {const_cast<char*>(second.data()), second.size()}};
            msghdr message{};
            message.msg_iov = first.empty() ? parts + 1 : parts;
            message.msg_iovlen = first.empty() || second.empty() ? 1 : 2;
            const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == 0)
                return fail("connection closed while writing response");
            if (n > 0) {
                std::size_t sent = static_cast<std::size_t>(n);
                const std::size_t fromFirst = std::min(sent, first.size());
                first.remove_prefix(fromFirst);
                second.remove_prefix(sent - fromFirst);
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(platform::errnoText(errno));
            lastError = errno;
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining <= 0ms)
                return fail("timed out writing response (" + platform::errnoText(lastError) + ")");
            pollfd pfd[2] = {{m_fd, POLLOUT, 0}, {m_stopEvent, POLLIN, 0}};
            ::poll(pfd, 2, static_cast<int>(remaining.count()));
            if (pfd[1].revents & POLLIN)
                return fail("server stopped while writing response");
        }
        return {};
    }

    // After a reply sent without reading the request body: stop sending and read a little of
    // what the client still sends, so it reads our reply instead of a connection reset.
    void drain()
    {
        ::shutdown(m_fd, SHUT_WR);
        const auto until = Clock::now() + 500ms;
        std::size_t drained = 0;
        char buffer[16384];
        while (drained < (1u << 20)) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (remaining <= 0ms)
                break;
            pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
            if (::poll(pfd, 2, static_cast<int>(remaining.count())) <= 0 ||
                (pfd[1].revents & POLLIN))
                break;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
    }

private:
    int m_fd;
    int m_stopEvent;
    Clock::time_point m_deadline;
};

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Serves one request; an error text means "answer 500 with it".
Result<void> handleRequest(Connection& connection, const SyncServer::Shared& shared)
{
    std::string buffer;
    buffer.reserve(1024);
    std::size_t headEnd = std::string::npos;
    char chunk[http::kHeadReadStep];
    while (headEnd == std::string::npos) {
        auto n = connection.read(chunk, sizeof chunk);
        if (!n)
            return fail(n.error());
        if (*n == 0)
            return fail("connection closed before HTTP headers finished");
        const std::size_t searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        buffer.append(chunk, *n);
        headEnd = buffer.find(kHeadEnd, searchFrom);
        if (headEnd == std::string::npos && buffer.size() > http::kMaxHeadBytes)
            return fail("HTTP headers too large");
    }
    const http::Head head = http::parseHead(core::sanitizeUtf8(std::string_view(buffer).substr(0, headEnd)));
    const std::string& line = head.requestLine;

    const auto origin = http::header(head, "Origin");
    const bool originIsOurs = origin && *origin == shared.origin;
    const bool originAllowed = !origin || originIsOurs;
    auto send = [&](std::string text, bool drain) -> Result<void> {
        auto written = connection.write(text);
        if (drain)
            connection.drain();
        return written;
    };

    if (line.size() < 8)
        return send(http::reply(404, R"({"error":"not found"})", originIsOurs, shared.origin), true);
    if (line.rfind("OPTIONS ", 0) == 0) {
        if (!originAllowed)
            return send(http::reply(403, R"({"error":"forbidden"})", false, ""), true);
        return send(http::preflightReply(originIsOurs, shared.origin), true);
    }
    if (line.size() < 10 || line.rfind("POST /sync", 0) != 0)
        return send(http::reply(404, R"({"error":"not found"})", originIsOurs, shared.origin), true);

    const auto token = http::header(head, "X-Sync-Token");
    if (!originAllowed || !token || !platform::constantTimeEquals(*token, shared.token))
        return send(http::reply(403, R"({"error":"forbidden"})", false, ""), true);

    const std::uint64_t length = http::contentLength(head);
    if (length > http::kMaxBodyBytes)
        return fail("request body too large (" + std::to_string(length) + " bytes)");
    std::string body = buffer.substr(headEnd + kHeadEnd.size());
    if (body.size() < length) {
        body.reserve(static_cast<std::size_t>(length));
        std::vector<char> step(http::kBodyReadStep);
        while (body.size() < length) {
            auto n = connection.read(step.data(), std::min<std::size_t>(
                                                      step.size(), std::size_t(length - body.size())));
            if (!n)
                return fail(n.error());
            if (*n == 0)
                return fail("connection closed before body complete (got " +
                            std::to_string(body.size()) + " of " + std::to_string(length) +
                            " bytes)");
            body.append(step.data(), *n);
        }
    }
    body.resize(static_cast<std::size_t>(length));

    // The body goes with it: the operation runs holding the request's fields, not the body.
    auto request = readSyncRequestBody(std::move(body));
    if (!request)
        return send(http::reply(400, toJsonText(Json{{"error", "invalid json: " + request.error()}}),
                                originIsOurs, shared.origin),
                    false);
    const std::string answer = toJsonText(shared.ops->run(*request));
    // Head and answer leave in one system call, without copying the answer behind the head.
    return connection.writeParts(http::replyHead(200, answer.size(), originIsOurs, shared.origin),
                                 answer);
}

void handleConnection(platform::UniqueFd socket, const SyncServer::Shared& shared)
{
    // Sockets from accept() are blocking; every read and write below runs against the
    // request's 30-second deadline.
    Connection connection(socket.get(), shared.stopEvent.get());
    std::string failure;
    // Whatever a request raises ends that request only: it is answered 500 and logged, and the
    // thread goes on to the next connection.
    try {
        if (auto handled = handleRequest(connection, shared); !handled)
            failure = handled.error();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure.empty())
        return;
    try {
        const std::string body = toJsonText(Json{{"error", failure}});
        (void)connection.write(http::reply(500, body, false, ""));
        logLine("[sync] request failed: " + failure);
    } catch (...) {
    }
}

using Shared = SyncServer::Shared;

// A request thread: serves the connection it was started for, then waits idle for the next
// one the accept loop hands it, until the server stops or (beyond the idle threads kept) it has
// waited long enough. `self` is its own entry in the thread list.
void workerMain(std::shared_ptr<Shared> shared, std::list<Shared::Worker>::iterator self,
                platform::UniqueFd socket)
{
    Shared::Worker& worker = *self;
    std::unique_lock lock(shared->poolMutex, std::defer_lock);
    for (;;) {
        handleConnection(std::move(socket), *shared);
        lock.lock();
        // Counted out only once idle, so a thread is started only when every thread serves a
        // connection counted in: never more threads than kMaxConnections.
        shared->connections.fetch_sub(1);
        if (shared->stopping.load())
            return;
        shared->idle.push_back(&worker);
        auto until = Clock::now() + shared->pool.idleExit;
        while (!worker.socket.valid() && !shared->stopping.load()) {
            if (worker.wake.wait_until(lock, until) != std::cv_status::timeout ||
                worker.socket.valid() || shared->stopping.load())
                continue;
            const auto idleNow = std::find(shared->idle.begin(), shared->idle.end(), &worker);
            if (idleNow == shared->idle.end())
                continue; // taken by the accept loop, the connection is on its way
            if (shared->idle.size() > static_cast<std::size_t>(std::max(shared->pool.keptIdle, 0))) {
                shared->idle.erase(idleNow);
                // The accept loop joins the thread; stop() joins every thread still listed.
                shared->ended.splice(shared->ended.end(), shared->workers, self);
                shared->haveEnded.store(true);
                return;
            }
            until = Clock::now() + shared->pool.idleExit;
        }
        // stop() empties the idle list; a connection handed over before that is still served.
        if (!worker.socket.valid())
            return;
        socket = std::move(worker.socket);
        lock.unlock();
    }
}

void joinEnded(Shared& shared)
{
    std::list<Shared::Worker> ended;
    {
        std::lock_guard lock(shared.poolMutex);
        ended.swap(shared.ended);
        shared.haveEnded.store(false);
    }
    for (Shared::Worker& worker : ended) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

// Hands a counted-in connection to the most recently idle thread, or to a new thread when none
// is idle. Runs on the accept loop, the only place besides stop() that removes entries.
void dispatch(const std::shared_ptr<Shared>& shared, platform::UniqueFd socket)
{
    std::unique_lock lock(shared->poolMutex);
    if (!shared->idle.empty()) {
        Shared::Worker* worker = shared->idle.back();
        shared->idle.pop_back();
        worker->socket = std::move(socket);
        lock.unlock();
        // Woken after the lock is free, it need not wait for it again.
        worker->wake.notify_one();
        return;
    }
    const auto self = shared->workers.emplace(shared->workers.end());
    lock.unlock();
    std::thread thread;
    try {
        thread = std::thread(workerMain, shared, self, std::move(socket));
    } catch (const std::system_error&) {
        // The connection was closed with the thread's arguments.
        lock.lock();
        shared->workers.erase(self);
        shared->connections.fetch_sub(1);
        return;
    }
    lock.lock();
    self->thread = std::move(thread);
}

void acceptConnections(const std::shared_ptr<Shared>& shared)
{
    while (!shared->stopping.load(std::memory_order_relaxed)) {
        // Waiting in poll() takes a connection the moment it arrives and notices stop() at
        // once; threads that ended idle are joined on the way.
        pollfd pfd[2] = {{shared->listener.get(), POLLIN, 0}, {shared->stopEvent.get(), POLLIN, 0}};
        const int ready = ::poll(pfd, 2, 1000);
        if (shared->haveEnded.load())
            joinEnded(*shared);
        if (ready <= 0 || !(pfd[0].revents & POLLIN))
            continue;
        platform::UniqueFd socket(::accept4(shared->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                logLine("[sync] accept failed: " + platform::errnoText(errno));
                std::this_thread::sleep_for(5ms);
            }
            continue;
        }
        // A bounded number of requests at a time; a refused connection is simply closed.
        if (shared->connections.fetch_add(1) >= SyncServer::kMaxConnections) {
            shared->connections.fetch_sub(1);
            continue;
        }
        dispatch(shared, std::move(socket));
    }
    shared->listener.reset();
}

// The accept thread's top: a failure to take one connection never ends the service.
void acceptLoop(std::shared_ptr<Shared> shared)
{
    for (;;) {
        try {
            acceptConnections(shared);
            return;
        } catch (const std::exception& e) {
            logLine(std::string("[sync] accept failed: ") + e.what());
        } catch (...) {
            logLine("[sync] accept failed: unknown error");
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

Result<std::unique_ptr<SyncServer>> SyncServer::start(std::string origin,
                                                     std::shared_ptr<const SyncOps> ops,
                                                     PoolSettings pool)
{
    auto listener = platform::listenLoopback(128);
    if (!listener)
        return fail(listener.error());
    const int flags = ::fcntl(listener->get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(platform::errnoText(errno));
    platform::UniqueFd stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopEvent.valid())
        return fail(platform::errnoText(errno));

    std::unique_ptr<SyncServer> server(new SyncServer());
    server->m_port = platform::boundPort(listener->get());
    server->m_shared = std::make_shared<Shared>();
    server->m_shared->listener = std::move(*listener);
    server->m_shared->stopEvent = std::move(stopEvent);
    server->m_shared->token = platform::randomHex(16);
    server->m_shared->origin = std::move(origin);
    server->m_shared->ops = std::move(ops);
    server->m_shared->pool = pool;
    try {
        server->m_acceptThread = std::thread(acceptLoop, server->m_shared);
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return server;
}

SyncServer::~SyncServer()
{
    stop();
}

const std::string& SyncServer::token() const
{
    return m_shared->token;
}

void SyncServer::stop()
{
    if (!m_shared)
        return;
    Shared& shared = *m_shared;
    {
        std::lock_guard lock(shared.poolMutex);
        shared.stopping.store(true);
    }
    const std::uint64_t one = 1;
    (void)!::write(shared.stopEvent.get(), &one, sizeof one);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // No thread starts any more: wake the idle ones, which end at once, and join them.
    std::list<Shared::Worker> threads;
    std::vector<Shared::Worker*> idleAtStop;
    {
        std::lock_guard lock(shared.poolMutex);
        for (Shared::Worker* worker : shared.idle)
            worker->wake.notify_one();
        idleAtStop.swap(shared.idle);
        threads.splice(threads.end(), shared.workers);
        threads.splice(threads.end(), shared.ended);
    }
    // A request still being answered gets a moment to finish. One still running after it is
    // left to end on its own: it may wait on the very thread stopping the server (a clipboard
    // operation waits on the GUI thread). Its entry stays with the shared state it holds.
    const auto grace = Clock::now() + kStopGrace;
    while (shared.connections.load() > 0 && Clock::now() < grace)
        std::this_thread::sleep_for(2ms);
    const bool settled = shared.connections.load() == 0;
    for (Shared::Worker& worker : threads) {
        if (!worker.thread.joinable())
            continue;
        if (settled || std::find(idleAtStop.begin(), idleAtStop.end(), &worker) != idleAtStop.end())
            worker.thread.join();
        else
            worker.thread.detach();
    }
    if (!settled) {
        std::lock_guard lock(shared.poolMutex);
        shared.abandoned.splice(shared.abandoned.end(), threads);
    }
}

SyncServer::PoolCounts SyncServer::poolCounts() const
{
    std::lock_guard lock(m_shared->poolMutex);
    return {static_cast<int>(m_shared->workers.size()), static_cast<int>(m_shared->idle.size())};
}

} // namespace vantrel::files
