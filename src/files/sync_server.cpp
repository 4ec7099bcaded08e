#include "files/sync_server.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "files/sync_reader.h"
#include "net/http_io.h"
#include "platform/secrets.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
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
    Settings settings;
    std::atomic<bool> stopping{false};
    // Requests handed to the request threads and not yet answered (waiting ones included).
    std::atomic<int> inService{0};

    // A request thread and what it is handed: it waits on `wake`, idle, until the reader
    // gives it a request. An entry lives until its thread is joined, by the reader's thread
    // or by stop(), so the reader may wake it after letting go of the lock.
    struct Worker
    {
        std::thread thread;
        std::condition_variable wake;
        std::optional<AdmittedRequest> request;
    };

    std::mutex poolMutex;
    std::vector<Worker*> idle;           // most recently idle last; taken from the back
    std::deque<AdmittedRequest> waiting; // read, for the next thread that is free
    std::list<Worker> workers;           // every request thread not yet joined
    std::list<Worker> ended;             // threads that ended idle, to be joined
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
    out.append(net::reasonPhrase(status));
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

// Writes of one reply against its deadline; waiting for room also ends when the server stops.
class Connection
{
public:
    Connection(int fd, int stopEvent, std::chrono::milliseconds timeout)
        : m_fd(fd), m_stopEvent(stopEvent), m_timeout(timeout)
    {
    }

    Result<void> write(std::string_view data) { return writeParts(data, {}); }

    // The two parts in one system call where the socket takes them.
    Result<void> writeParts(std::string_view first, std::string_view second)
    {
        const auto deadline = Clock::now() + m_timeout;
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

private:
    int m_fd;
    int m_stopEvent;
    std::chrono::milliseconds m_timeout;
};

// Runs the operation of a request read whole and answers it; an error text means "answer 500
// with it".
Result<void> answer(Connection& connection, AdmittedRequest& admitted,
                    const SyncServer::Shared& shared)
{
    // The body goes with it: the operation runs holding the request's fields, not the body.
    auto request = readSyncRequestBody(std::move(admitted.body));
    if (!request)
        return connection.write(
            http::reply(400, toJsonText(Json{{"error", "invalid json: " + request.error()}}),
                        admitted.originIsOurs, shared.origin));
    const std::string reply = toJsonText(shared.ops->run(*request));
    // Head and answer leave in one system call, without copying the answer behind the head.
    return connection.writeParts(
        http::replyHead(200, reply.size(), admitted.originIsOurs, shared.origin), reply);
}

// Nothing a request throws leaves its thread: it is answered with a 500 and logged.
void serve(AdmittedRequest admitted, const SyncServer::Shared& shared)
{
    Connection connection(admitted.socket.get(), shared.stopEvent.get(),
                          shared.settings.requestTimeout);
    std::string failure;
    try {
        if (auto answered = answer(connection, admitted, shared); !answered)
            failure = answered.error();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure.empty())
        return;
    (void)connection.write(http::reply(500, toJsonText(Json{{"error", failure}}), false, ""));
    logLine("[sync] request failed: " + failure);
}

using Shared = SyncServer::Shared;

// A request thread: answers the request it was started for, then the requests waiting, then
// waits idle for the next one the reader hands it, until the server stops or (beyond the idle
// threads kept) it has waited long enough. `self` is its own entry in the thread list.
void workerMain(std::shared_ptr<Shared> shared, std::list<Shared::Worker>::iterator self,
                AdmittedRequest request)
{
    Shared::Worker& worker = *self;
    std::unique_lock lock(shared->poolMutex, std::defer_lock);
    for (;;) {
        serve(std::move(request), *shared); // the socket is closed: the reply is complete
        lock.lock();
        shared->inService.fetch_sub(1);
        // Requests already read are answered even while the server stops.
        if (!shared->waiting.empty()) {
            request = std::move(shared->waiting.front());
            shared->waiting.pop_front();
            lock.unlock();
            continue;
        }
        if (shared->stopping.load())
            return;
        shared->idle.push_back(&worker);
        auto until = Clock::now() + shared->settings.idleExit;
        while (!worker.request && !shared->stopping.load()) {
            if (worker.wake.wait_until(lock, until) != std::cv_status::timeout || worker.request ||
                shared->stopping.load())
                continue;
            const auto idleNow = std::find(shared->idle.begin(), shared->idle.end(), &worker);
            if (idleNow == shared->idle.end())
                continue; // taken by the reader, the request is on its way
            if (shared->idle.size() >
                static_cast<std::size_t>(std::max(shared->settings.keptIdle, 0))) {
                shared->idle.erase(idleNow);
                // The reader's thread joins it; stop() joins every thread still listed.
                shared->ended.splice(shared->ended.end(), shared->workers, self);
                shared->haveEnded.store(true);
                return;
            }
            until = Clock::now() + shared->settings.idleExit;
        }
        // stop() empties the idle list; a request handed over before that is still answered.
        if (!worker.request)
            return;
        request = std::move(*worker.request);
        worker.request.reset();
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

// Hands a request read whole to the most recently idle thread, to a new thread when none is
// idle, or to the waiting line when every thread there may be is busy. Runs on the reader's
// thread, the only place besides stop() that removes entries.
void dispatch(const std::shared_ptr<Shared>& shared, AdmittedRequest request)
{
    shared->inService.fetch_add(1);
    std::unique_lock lock(shared->poolMutex);
    if (!shared->idle.empty()) {
        Shared::Worker* worker = shared->idle.back();
        shared->idle.pop_back();
        worker->request = std::move(request);
        lock.unlock();
        // Woken after the lock is free, it need not wait for it again.
        worker->wake.notify_one();
        return;
    }
    if (shared->workers.size() >= static_cast<std::size_t>(SyncServer::kMaxRequestThreads)) {
        shared->waiting.push_back(std::move(request));
        return;
    }
    const auto self = shared->workers.emplace(shared->workers.end());
    lock.unlock();
    std::thread thread;
    try {
        thread = std::thread(workerMain, shared, self, std::move(request));
    } catch (const std::system_error&) {
        lock.lock();
        shared->workers.erase(self);
        // The busy threads take it in turn; with none, the request is closed unanswered.
        if (!shared->workers.empty())
            shared->waiting.push_back(std::move(request));
        else
            shared->inService.fetch_sub(1);
        return;
    }
    lock.lock();
    self->thread = std::move(thread);
}

// The default cap, kept to half the descriptors the process may open, so callers held by the
// service never take the descriptors the rest of the program needs.
int heldCap(int asked)
{
    if (asked > 0)
        return asked;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SyncServer::kMaxHeld;
    return static_cast<int>(
        std::clamp<rlim_t>(limit.rlim_cur / 2, 1, rlim_t(SyncServer::kMaxHeld)));
}

} // namespace

Result<std::unique_ptr<SyncServer>>
SyncServer::start(std::string origin, std::shared_ptr<const SyncOps> ops, Settings settings)
{
    // Room for bursts of connections while the reader is busy: a refused SYN costs a caller a
    // second before it tries again.
    auto listener = platform::listenLoopback(1024);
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
    auto shared = std::make_shared<Shared>();
    server->m_shared = shared;
    shared->listener = std::move(*listener);
    shared->stopEvent = std::move(stopEvent);
    shared->token = platform::randomHex(16);
    shared->origin = std::move(origin);
    shared->ops = std::move(ops);
    settings.maxHeld = heldCap(settings.maxHeld);
    shared->settings = settings;

    SyncReaderSetup setup;
    setup.listener = shared->listener.get();
    setup.stopEvent = shared->stopEvent.get();
    setup.token = shared->token;
    setup.origin = shared->origin;
    setup.headTimeout = settings.headTimeout;
    setup.requestTimeout = settings.requestTimeout;
    setup.maxHeld = settings.maxHeld;
    setup.handedOver = &shared->inService;
    // The reader lives on its own thread, which holds the shared state; the state holds
    // neither, so nothing keeps itself alive.
    std::weak_ptr<Shared> weak = shared;
    setup.handOver = [weak](AdmittedRequest request) {
        if (auto alive = weak.lock())
            dispatch(alive, std::move(request));
    };
    setup.onTurn = [weak] {
        auto alive = weak.lock();
        if (alive && alive->haveEnded.load())
            joinEnded(*alive);
    };
    auto reader = SyncRequestReader::create(std::move(setup));
    if (!reader)
        return fail(reader.error());
    try {
        server->m_readerThread =
            std::thread([shared, reader = std::shared_ptr<SyncRequestReader>(std::move(*reader))] {
                // Nothing thrown ends the service: the loop goes on where it was.
                for (;;) {
                    try {
                        reader->run();
                        break;
                    } catch (const std::exception& e) {
                        logLine(std::string("[sync] accept failed: ") + e.what());
                    }
                }
                shared->listener.reset();
            });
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
        if (shared.stopping.load())
            return; // stopped before: nothing is left to wait for
        shared.stopping.store(true);
    }
    const std::uint64_t one = 1;
    (void)!::write(shared.stopEvent.get(), &one, sizeof one);
    if (m_readerThread.joinable())
        m_readerThread.join();
    // No request comes in any more: wake the idle threads, which end at once, and join them.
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
    // Requests still being answered get a moment to finish. One still running after it is
    // left to end on its own: it may wait on the very thread stopping the server (a clipboard
    // operation waits on the GUI thread). Its entry stays with the shared state it holds.
    const auto grace = Clock::now() + kStopGrace;
    while (shared.inService.load() > 0 && Clock::now() < grace)
        std::this_thread::sleep_for(2ms);
    const bool settled = shared.inService.load() == 0;
    for (Shared::Worker& worker : threads) {
        if (!worker.thread.joinable())
            continue;
        if (settled ||
            std::find(idleAtStop.begin(), idleAtStop.end(), &worker) != idleAtStop.end())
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
    return {static_cast<int>(m_shared->workers.size()), static_cast<int>(m_shared->idle.size()),
            static_cast<int>(m_shared->waiting.size())};
}

} // namespace vantrel::files
