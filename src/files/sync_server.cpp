#include "files/sync_server.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::files {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct SyncServer::Shared
{
    platform::UniqueFd listener;
    std::string token;
    std::string origin;
    std::shared_ptr<const SyncOps> ops;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
};

namespace http {
namespace {

using core::lowerAscii;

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

std::string corsLines(std::string_view origin)
{
    return "Access-Control-Allow-Origin: " + std::string(origin) +
           "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
           "Access-Control-Allow-Headers: Content-Type, X-Sync-Token\r\n"
           "Access-Control-Allow-Private-Network: true\r\n";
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
    const std::string prefix = lowerAscii(name) + ":";
    for (const std::string& line : head.lines) {
        if (lowerAscii(line.substr(0, prefix.size())) == prefix)
            return std::string(trim(std::string_view(line).substr(prefix.size())));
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

std::string reply(int status, std::string_view body, bool withCors, std::string_view origin)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (withCors)
        out += corsLines(origin);
    out += "\r\n";
    out += body;
    return out;
}

std::string preflightReply(bool withCors, std::string_view origin)
{
    std::string out = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n";
    if (withCors)
        out += corsLines(origin);
    out += "\r\n";
    return out;
}

} // namespace http

namespace {

// Reads and writes of one request against its deadline.
class Connection
{
public:
    explicit Connection(int fd) : m_fd(fd), m_deadline(Clock::now() + http::kTimeout) {}

    Result<std::size_t> read(char* buffer, std::size_t size)
    {
        std::string lastError = platform::errnoText(EAGAIN);
        for (;;) {
            // Try first and wait only when nothing is there: most reads find data at once.
            const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(platform::errnoText(errno));
            lastError = platform::errnoText(errno);
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (remaining <= 0ms)
                return fail("timed out reading request (" + lastError + ")");
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(remaining.count())) < 0 && errno != EINTR)
                return fail(platform::errnoText(errno));
        }
    }

    Result<void> write(std::string_view data)
    {
        const auto deadline = Clock::now() + http::kTimeout;
        std::string lastError = platform::errnoText(EAGAIN);
        while (!data.empty()) {
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == 0)
                return fail("connection closed while writing response");
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(platform::errnoText(errno));
            lastError = platform::errnoText(errno);
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining <= 0ms)
                return fail("timed out writing response (" + lastError + ")");
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, static_cast<int>(remaining.count()));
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
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(remaining.count())) <= 0)
                break;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
    }

private:
    int m_fd;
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

    auto request = parseSyncRequest(core::sanitizeUtf8(body));
    if (!request)
        return send(http::reply(400, toJsonText(Json{{"error", "invalid json: " + request.error()}}),
                                originIsOurs, shared.origin),
                    false);
    const Json answer = shared.ops->run(*request);
    return send(http::reply(200, toJsonText(answer), originIsOurs, shared.origin), false);
}

void handleConnection(platform::UniqueFd socket, std::shared_ptr<SyncServer::Shared> shared)
{
    // Sockets from accept() are blocking; every read and write below runs against the
    // request's 30-second deadline.
    Connection connection(socket.get());
    if (auto handled = handleRequest(connection, *shared); !handled) {
        const std::string body = toJsonText(Json{{"error", handled.error()}});
        (void)connection.write(http::reply(500, body, false, ""));
        logLine("[sync] request failed: " + handled.error());
    }
}

void acceptLoop(std::shared_ptr<SyncServer::Shared> shared)
{
    while (!shared->stopping.load(std::memory_order_relaxed)) {
        // Waiting in poll() takes a connection the moment it arrives and still notices the
        // stop flag within a tenth of a second.
        pollfd pfd{shared->listener.get(), POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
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
        try {
            std::thread([socket = std::move(socket), shared]() mutable {
                handleConnection(std::move(socket), shared);
                shared->connections.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            shared->connections.fetch_sub(1);
        }
    }
    shared->listener.reset();
}

} // namespace

Result<std::unique_ptr<SyncServer>> SyncServer::start(std::string origin,
                                                     std::shared_ptr<const SyncOps> ops)
{
    auto listener = platform::listenLoopback(128);
    if (!listener)
        return fail(listener.error());
    const int flags = ::fcntl(listener->get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(platform::errnoText(errno));

    std::unique_ptr<SyncServer> server(new SyncServer());
    server->m_port = platform::boundPort(listener->get());
    server->m_shared = std::make_shared<Shared>();
    server->m_shared->listener = std::move(*listener);
    server->m_shared->token = platform::randomHex(16);
    server->m_shared->origin = std::move(origin);
    server->m_shared->ops = std::move(ops);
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
    if (m_shared)
        m_shared->stopping.store(true, std::memory_order_relaxed);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
}

} // namespace vantrel::files
