/*
 * Shares a small web page over HTTP with peers on the local network, streams snapshots to them and
 * passes their posted actions to the host. The accept loop hands each socket to handle_connection,
 * which reads the head and calls route; apart from OPTIONS, the first path segment must be the
 * token. Connections and the server object share one Context. push stores the newest snapshot and
 * queues it on the Channel of each listed stream, whose own connection does the writing; actions
 * travel the other way through emit. Where both locks are needed, clientsMutex is taken before a
 * Channel's mutex.
 */
#include "windows/writer_remote_server.h"

#include "core/log.h"
#include "core/text.h"
#include "net/accept_loop.h"
#include "net/http_io.h"
#include "net/peer_guard.h"

#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace vantrel::writer_remote {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeadReadSize = 1024;
constexpr std::size_t kHeadCap = 16385;
constexpr std::uint64_t kMaxBody = 65536;
constexpr std::size_t kBodyReadSize = 2048;
constexpr auto kMessageWait = 400ms;
constexpr auto kStreamReadTimeout = 500ms;
constexpr auto kWriteTimeout = 30s;
constexpr char kActionEvent[] = "writer-remote-action";

constexpr char kCors[] = "Access-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Content-Type\r\n"
                         "Access-Control-Allow-Private-Network: true\r\n";

struct PageFile
{
    std::string bytes;
    const char* type;
};

// The other end of one event stream: messages wait here until its connection writes them.
struct Channel
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> messages;
    bool senderGone = false;   // the share stopped
    bool receiverGone = false; // the stream ended
};

Result<PageFile> loadPage(const char* name, const char* type)
{
    QFile file(QStringLiteral(":/renderer/writer-remote/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return fail(std::string("missing page file ") + name);
    const QByteArray bytes = file.readAll();
    return PageFile{bytes.toStdString(), type};
}

} // namespace

Result<void> send_reply(int fd, int status, std::string_view type, std::string_view body)
{
    const std::string head = net::replyHead(status, type, body.size(), kCors);
    if (auto written = write_all(fd, head); !written)
        return written;
    return write_all(fd, body);
}

struct WriterRemoteServer::Context
{
    std::string token;
    Emit emit;
    ServerOptions options;
    // Filled by start before the accept loop runs and not changed after, so connections read it
    // without a lock.
    std::map<std::string, PageFile, std::less<>> pages; // by segment; "" is the index
    std::atomic<bool> stopped{false};
    std::atomic<int> streams{0};
    net::TokenGuessGuard guard;

    std::mutex clientsMutex;
    std::vector<std::shared_ptr<Channel>> clients;

    std::mutex snapshotMutex;
    std::optional<std::string> snapshot;

    void handle_connection(int fd, const sockaddr_in& peer, net::Admission& admission);
    Result<void> route(int fd, const net::Request& request, std::string rest, std::uint32_t peer);
    Result<void> servePage(int fd, const PageFile& page, bool withBody);
    Result<void> serve_events(int fd);
    void emit_action(const Json& action);
    Result<void> serveAction(int fd, const net::Request& request, std::string rest);
};

namespace {

Result<void> notFound(int fd)
{
    return send_reply(fd, 404, "application/json", R"({"error":"not found"})");
}

Result<void> notAllowed(int fd)
{
    return send_reply(fd, 405, "text/plain", "method not allowed");
}

// The action's length, from every "content-length" line (name in any case, exactly up to the
// colon): 0 without one; nothing when one cannot be read as a decimal number or two disagree,
// since then where the body ends is unknown.
std::optional<std::uint64_t> actionLength(const net::Request& request)
{
    std::optional<std::uint64_t> length;
    for (const std::string& line : request.lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos ||
            !core::equalsIgnoringAsciiCase(std::string_view(line).substr(0, colon),
                                           "content-length"))
            continue;
        std::uint64_t value = 0;
        if (!net::parseDecimal(core::trimAscii(std::string_view(line).substr(colon + 1)), value) ||
            (length && *length != value))
            return std::nullopt;
        length = value;
    }
    return length.value_or(0);
}

} // namespace

void WriterRemoteServer::Context::handle_connection(int fd, const sockaddr_in& peer,
                                                    net::Admission& admission)
{
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    // Only the local network, and never a peer that has been guessing the token.
    if (!net::isPrivatePeer(address) || !guard.admits(address))
        return;
    // A lambda, so that each failing step ends up at the one log line below; finishReply runs only
    // when route succeeded.
    auto done = [&]() -> Result<void> {
        if (auto configured = net::configureConnection(fd, options.headDeadline, kWriteTimeout);
            !configured)
            return configured;
        // A connection keeps its place once its request line shows the token; until then it
        // is the first to make room for others.
        auto head = net::readHead(fd, {kHeadReadSize, kHeadCap, options.headDeadline},
                                  [&](std::string_view line) {
                                      if (net::showsToken(line, token))
                                          admission.admit();
                                  });
        if (!head)
            return fail(head.error());
        // rest holds what was read past the end of the head. That may be the start of a POST body,
        // so it has to travel along.
        return route(fd, net::parseRequest(head->head), std::move(head->rest), address);
    }();
    if (!done)
        logLine("[writer-remote] request failed: " + done.error());
    else
        net::finishReply(fd);
}

Result<void> WriterRemoteServer::Context::route(int fd, const net::Request& request,
                                                std::string rest, std::uint32_t peer)
{
    const std::string& method = request.method;
    // Answered ahead of the token check: a preflight needs no token and does not count as a miss.
    if (method == "OPTIONS")
        return write_all(fd, std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n") +
                                 kCors + "\r\n");
    const auto& segments = request.segments;
    if (segments.empty() || !net::tokenEquals(segments[0], token)) {
        guard.miss(peer);
        return notFound(fd);
    }
    if (method == "GET" || method == "HEAD") {
        const bool head = method == "HEAD";
        if (segments.size() == 1) {
            // Only "/T/" serves the index, T being the token; "/T" is redirected there. A relative
            // "style.css" resolves to "/T/style.css" from the first but to "/style.css" from the
            // second, where the token is lost.
            if (request.path.back() == '/')
                return servePage(fd, pages.at(""), !head);
            return write_all(fd, "HTTP/1.1 302 Found\r\nLocation: /" + token +
                                     "/\r\nContent-Length: 0\r\nConnection: close\r\n" + kCors +
                                     "\r\n");
        }
        if (segments.size() == 2) {
            if (segments[1] == "events" && !head)
                return serve_events(fd);
            // The index is stored under the empty name and belongs to the branch above, so that
            // key is turned away here. A HEAD for "events" finds no page either and gets 404.
            if (const auto page = pages.find(segments[1]);
                page != pages.end() && page->first != "")
                return servePage(fd, page->second, !head);
        }
        return notFound(fd);
    }
    if (method == "POST" && segments.size() == 2 && segments[1] == "action")
        return serveAction(fd, request, std::move(rest));
    return notAllowed(fd);
}

Result<void> WriterRemoteServer::Context::servePage(int fd, const PageFile& page, bool withBody)
{
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(page.type) +
                        "\r\nContent-Length: " + std::to_string(page.bytes.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n" + kCors + "\r\n";
    if (withBody)
        reply += page.bytes;
    return write_all(fd, reply);
}

Result<void> WriterRemoteServer::Context::serve_events(int fd)
{
    // A stream holds its thread for as long as it is open: a few at most.
    if (streams.fetch_add(1) >= kMaxEventStreams) {
        // fetch_add gives the count before this stream: were the limit 3, the fourth caller would
        // see 3, give its place back and leave with nothing written.
        streams.fetch_sub(1);
        return {};
    }
    // The destructor runs on each later return, whichever step failed: the next push then drops
    // the channel, and the stream's place is free again.
    struct Release
    {
        std::atomic<int>& count;
        std::shared_ptr<Channel> channel;
        ~Release()
        {
            {
                std::lock_guard lock(channel->mutex);
                channel->receiverGone = true;
            }
            count.fetch_sub(1);
        }
    } release{streams, std::make_shared<Channel>()};
    const std::shared_ptr<Channel>& channel = release.channel;
    {
        // stop sets the flag before it takes this lock. So either the flag is seen here, or the
        // channel is in the list by the time stop walks it; a test outside the lock could leave a
        // stream that stop never tells.
        std::lock_guard lock(clientsMutex);
        if (stopped.load())
            return {};
        // Joins the list before the snapshot is read below, while push stores first and queues
        // after. A snapshot pushed in between may therefore arrive twice, but it is not missed.
        clients.push_back(channel);
    }
    // No Content-Length, since the stream has no known end. Each event is a "data:" line closed by
    // an empty line.
    std::string opening = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                      "Cache-Control: no-cache\r\nConnection: keep-alive\r\n") +
                          kCors + "\r\n" + "data: {\"type\":\"hello\",\"sharing\":true}\n\n";
    if (auto written = write_all(fd, opening); !written)
        return written;
    {
        std::lock_guard lock(snapshotMutex);
        if (snapshot) {
            if (auto written = write_all(fd, "data: " + *snapshot + "\n\n"); !written)
                return written;
        }
    }
    if (auto configured = net::configureConnection(fd, kStreamReadTimeout, kWriteTimeout);
        !configured)
        return configured;

    auto lastWrite = Clock::now();
    char ignored[64];
    while (!stopped.load()) {
        std::optional<std::string> message;
        {
            std::unique_lock lock(channel->mutex);
            // Returns for a message or for stop, and otherwise after 400 ms, so that the keepalive
            // and the peer check below get their turn on a quiet stream. With more messages queued
            // the next wait returns at once.
            channel->wake.wait_for(lock, kMessageWait, [&] {
                return !channel->messages.empty() || channel->senderGone;
            });
            if (!channel->messages.empty()) {
                message = std::move(channel->messages.front());
                channel->messages.pop_front();
            } else if (channel->senderGone) {
                return {};
            }
        }
        if (message) {
            // A failed write counts as the peer having left, a normal end for a stream, so it is
            // not returned as an error and not logged.
            if (!write_all(fd, "data: " + *message + "\n\n"))
                return {};
            lastWrite = Clock::now();
        }
        if (Clock::now() - lastWrite >= options.keepaliveAfter) {
            // Readers of an event stream skip a line that starts with a colon. Each message
            // restarts the clock, so this goes out only after a quiet spell.
            if (!write_all(fd, ": keepalive\n\n"))
                return {};
            lastWrite = Clock::now();
        }
        // Whatever the peer sends is ignored; only its closing matters. Polled without
        // waiting, so a message never waits behind the read.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(fd, ignored, sizeof ignored, MSG_DONTWAIT);
            // Zero is an orderly close. The three listed errors only mean that nothing could be
            // read just now; any other one ends the stream.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return {};
        }
    }
    return {};
}

Result<void> WriterRemoteServer::Context::serveAction(int fd, const net::Request& request,
                                                      std::string rest)
{
    const auto length = actionLength(request);
    if (!length)
        return send_reply(fd, 400, "application/json", R"({"error":"bad length"})");
    // Refused on the stated length, before more of the body is read: 65536 passes, 65537 does not.
    if (*length > kMaxBody)
        return send_reply(fd, 413, "application/json", R"({"error":"too large"})");
    // The deadline is one moment fixed here, not a wait for each read, so a body that trickles in
    // does not extend it.
    auto body = net::readBody(fd, std::move(rest), *length, kBodyReadSize,
                              Clock::now() + options.bodyDeadline);
    if (!body)
        return fail(body.error());
    // The false turns exceptions off: a body that is not JSON, an empty one included, gives a
    // discarded value, which becomes {} and is still emitted and answered with ok.
    Json action = Json::parse(*body, nullptr, false);
    if (action.is_discarded())
        action = Json::object();
    emit_action(action);
    return send_reply(fd, 200, "application/json", R"({"ok":true})");
}

void WriterRemoteServer::Context::emit_action(const Json& action)
{
    if (auto emitted = emit(kActionEvent, toJsonText(action)); !emitted)
        logLine(std::string("[writer-remote] emit ") + kActionEvent +
                " failed: " + emitted.error());
}

// Members are destroyed in reverse order, so the loop goes before this hold on the context is let
// go.
struct WriterRemoteServer::Parts
{
    std::shared_ptr<Context> context;
    std::unique_ptr<net::AcceptLoop> loop;
};

// The steps that report errors come first: the pages, then the port, then the loop. Each failure
// returns before a server object exists, and a missing page fails before the port is opened.
Result<std::unique_ptr<WriterRemoteServer>>
WriterRemoteServer::start(const std::string& bindAddress, std::string token, Emit emit,
                          ServerOptions options)
{
    auto context = std::make_shared<Context>();
    context->token = std::move(token);
    context->emit = std::move(emit);
    context->options = options;
    struct Named
    {
        const char* segment;
        const char* file;
        const char* type;
    };
    for (const Named& named :
         {Named{"", "index.html", "text/html; charset=utf-8"},
          Named{"style.css", "style.css", "text/css; charset=utf-8"},
          Named{"app.js", "app.js", "application/javascript; charset=utf-8"}}) {
        auto page = loadPage(named.file, named.type);
        if (!page)
            return fail(page.error());
        context->pages.emplace(named.segment, std::move(*page));
    }
    auto listener = net::listenTcp4(bindAddress);
    if (!listener)
        return fail(listener.error());
    // Connections can arrive as soon as this runs, so the context has to be complete by now. The
    // handler's own shared_ptr keeps it alive for them.
    auto loop = net::AcceptLoop::start(
        std::move(*listener), {kMaxConnections, kMaxPerPeer}, "[writer-remote]",
        [context](int socket, const sockaddr_in& peer, net::Admission& admission) {
            context->handle_connection(socket, peer, admission);
        });
    if (!loop)
        return fail(loop.error());
    std::unique_ptr<WriterRemoteServer> server(new WriterRemoteServer());
    // Set at once, since port, push, stop and the destructor use m_parts without a check.
    server->m_parts = std::make_unique<Parts>(Parts{context, std::move(*loop)});
    return server;
}

WriterRemoteServer::~WriterRemoteServer()
{
    stop();
}

std::uint16_t WriterRemoteServer::port() const
{
    return m_parts->loop->port();
}

int WriterRemoteServer::admittedConnections() const
{
    return m_parts->loop->admitted();
}

void WriterRemoteServer::push(const Json& snapshot)
{
    Context& context = *m_parts->context;
    const std::string text = toJsonText(snapshot);
    {
        std::lock_guard lock(context.snapshotMutex);
        context.snapshot = text;
    }
    std::lock_guard lock(context.clientsMutex);
    // One pass queues the text and drops the channels whose stream has ended; a stream does not
    // take itself off the list.
    std::erase_if(context.clients, [&](const std::shared_ptr<Channel>& channel) {
        std::lock_guard channelLock(channel->mutex);
        if (channel->receiverGone)
            return true;
        channel->messages.push_back(text);
        channel->wake.notify_one();
        return false;
    });
}

void WriterRemoteServer::stop()
{
    Context& context = *m_parts->context;
    context.stopped.store(true);
    {
        std::lock_guard lock(context.clientsMutex);
        for (const auto& channel : context.clients) {
            std::lock_guard channelLock(channel->mutex);
            // Wakes the stream out of its wait instead of letting the 400 ms run out.
            channel->senderGone = true;
            channel->wake.notify_one();
        }
        context.clients.clear();
    }
    // Last, because open streams hold their connection threads and have to be told to end first.
    m_parts->loop->stop();
}

} // namespace vantrel::writer_remote
