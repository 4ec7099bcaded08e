/*
 * Takes HTTP requests off non-blocking sockets in one epoll loop, so a slow client ties up no
 * thread, and hands each admitted request on with its socket. A connection passes from Head to
 * Body to hand-over; if refused or failed, it goes to Reply, then Drain or close. m_conns owns the
 * connections, m_tokenless points at those that may be closed to make room, and m_nextDeadline
 * bounds the wait. A step runs until the socket would block, then want() registers the event that
 * resumes it. Many of these calls can destroy the Conn, so callers return without touching it
 * again.
 */
#include "files/sync_reader.h"

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "files/sync_server.h"
#include "platform/secrets.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>

namespace vantrel::files {
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kTokenHeader = "X-Sync-Token";
// After a reply sent without reading the request: how long and how much of what the client
// still sends is read, so it reads our reply instead of a connection reset.
constexpr auto kDrainTime = 500ms;
// Counted over the whole drain, not per turn: 1,048,576 bytes in total.
constexpr std::size_t kDrainLimit = 1u << 20;
// Work per connection and turn, so one fast sender does not hold up the others.
constexpr int kAcceptsPerTurn = 64;
// Tested before each read, so a turn may overshoot by less than one scratch buffer. Epoll is
// level-triggered here, so bytes left in the socket are reported again at the next wait.
constexpr std::size_t kBodyBytesPerTurn = 1u << 20;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Trailing '\r' goes too, because scanForToken cuts lines at '\n' alone: " abc\r" becomes "abc".
std::string_view trimValue(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string errorReply(std::string_view text)
{
    return http::reply(500, toJsonText(Json{{"error", text}}), false, "");
}

} // namespace

// One connection's state, owned by m_conns under its descriptor number. It lives on the heap, so
// references and the pointers in m_tokenless hold while the map changes.
struct SyncRequestReader::Conn
{
    enum class Phase { Head, Body, Reply, Drain };

    platform::UniqueFd socket;
    Phase phase = Phase::Head;
    Clock::time_point accepted;
    Clock::time_point deadline;
    // Must match the kernel's registration: want() picks ADD or MOD by it, and handOver() uses it
    // to decide whether there is anything to remove.
    std::uint32_t events = 0; // what epoll watches for it; 0 while not registered

    std::string buffer;      // the head so far; then the body so far
    // Start of the first line not yet examined; 0 means the request line is still to come.
    std::size_t scanned = 0; // head bytes looked through for the token
    bool tokenSeen = false;  // the first X-Sync-Token line decides
    bool tokenless = true;   // listed in m_tokenless
    // Valid only while `tokenless` is true; whoever erases the entry must clear that flag as well,
    // or a later close() would erase it twice.
    std::list<Conn*>::iterator inTokenless;
    std::uint64_t length = 0; // announced body length
    bool originIsOurs = false;

    std::string out; // a reply being written
    // Bytes of `out` already written, so a reply cut short by a full socket resumes where it
    // stopped.
    std::size_t sent = 0;
    bool drainAfter = false;
    bool logWriteFailure = false;
    std::size_t drained = 0;
};

Result<std::unique_ptr<SyncRequestReader>> SyncRequestReader::create(SyncReaderSetup setup)
{
    std::unique_ptr<SyncRequestReader> reader(new SyncRequestReader(std::move(setup)));
    reader->m_epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!reader->m_epoll.valid())
        return fail(platform::errnoText(errno));
    // Both are watched for as long as the loop runs, and are told apart from connections only by
    // descriptor number.
    for (const int fd : {reader->m_setup.listener, reader->m_setup.stopEvent}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(reader->m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            return fail(platform::errnoText(errno));
    }
    return reader;
}

// The scratch buffer is shared by readBody and drain. Nothing in it is kept between calls, so one
// is enough for all connections.
SyncRequestReader::SyncRequestReader(SyncReaderSetup setup)
    : m_setup(std::move(setup)), m_scratch(http::kBodyReadStep)
{
}

// Defined here because destroying the map's unique_ptr<Conn> needs the complete Conn type.
SyncRequestReader::~SyncRequestReader() = default;

void SyncRequestReader::run()
{
    epoll_event events[128];
    for (;;) {
        if (m_setup.onTurn)
            m_setup.onTurn();
        // An idle loop still wakes about once a second, so onTurn keeps being called.
        auto wait = 1000ms;
        if (m_nextDeadline != Clock::time_point::max()) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the
            // deadline. A deadline already past gives a negative value, which the clamp turns into
            // 0.
            const auto until =
                std::chrono::ceil<std::chrono::milliseconds>(m_nextDeadline - Clock::now());
            wait = std::clamp(until, 0ms, wait);
        }
        const int ready =
            ::epoll_wait(m_epoll.get(), events, std::size(events), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            logLine("[sync] accept failed: " + platform::errnoText(errno));
            // The pause keeps an error that persists from turning the loop into a busy one.
            std::this_thread::sleep_for(5ms);
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            // The rest of the batch is dropped, since stopAll has destroyed every connection it
            // could refer to.
            if (fd == m_setup.stopEvent) {
                stopAll();
                return;
            }
            turn(fd, events[i].events);
        }
        if (Clock::now() >= m_nextDeadline)
            expire();
    }
}

// The event bits are not used: the recv or send in the step reports a hang-up or socket error
// itself.
void SyncRequestReader::turn(int fd, std::uint32_t)
{
    if (fd == m_setup.listener)
        return acceptSome();
    // A connection closed earlier in this batch: its number may already be a new one, for
    // which an extra try at reading is harmless.
    const auto found = m_conns.find(fd);
    if (found != m_conns.end())
        step(*found->second);
}

// One step of a connection; whatever it throws ends that connection only.
void SyncRequestReader::step(Conn& c)
{
    // Taken before the step, because `c` may be gone when an exception arrives, for example one
    // thrown by m_setup.handOver.
    const int fd = c.socket.get();
    try {
        switch (c.phase) {
        case Conn::Phase::Head:
            return readHead(c);
        case Conn::Phase::Body:
            return readBody(c);
        case Conn::Phase::Reply:
            return writeOut(c);
        case Conn::Phase::Drain:
            return drain(c);
        }
    } catch (const std::exception& e) {
        logLine(std::string("[sync] request failed: ") + e.what());
        const auto still = m_conns.find(fd);
        // Only the address of `c` is compared, which is valid even after it was destroyed; it is
        // closed only if the map still holds it.
        if (still != m_conns.end() && still->second.get() == &c)
            close(c);
    }
}

// Connections here plus those handed over and still counted: 5 in the map and a counter of 3 give
// 8. Relaxed order is enough, as no other data is read on the strength of the number.
int SyncRequestReader::held() const
{
    return static_cast<int>(m_conns.size()) +
           (m_setup.handedOver ? m_setup.handedOver->load(std::memory_order_relaxed) : 0);
}

void SyncRequestReader::acceptSome()
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        platform::UniqueFd socket(
            ::accept4(m_setup.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (wouldBlock(errno))
                return;
            if (errno == EINTR)
                continue;
            // Errors such as running out of descriptors leave the listener readable, so epoll
            // would report it again at once; hence the pause.
            logLine("[sync] accept failed: " + platform::errnoText(errno));
            std::this_thread::sleep_for(5ms);
            return;
        }
        // Memory and descriptors are bounded: at the cap the oldest caller that has not
        // shown the token in its head makes room (a caller of ours shows it at once).
        if (held() >= m_setup.maxHeld) {
            // No one can be displaced, so the new socket is closed as its UniqueFd leaves scope.
            if (m_tokenless.empty())
                continue; // closed
            close(*m_tokenless.front());
        }
        auto owned = std::make_unique<Conn>();
        Conn& c = *owned;
        c.socket = std::move(socket);
        c.accepted = Clock::now();
        c.buffer.reserve(1024);
        // Appending keeps the list in order of arrival, which makes front() the oldest. List
        // iterators stay valid while other entries are erased.
        c.inTokenless = m_tokenless.insert(m_tokenless.end(), &c);
        setDeadline(c, c.accepted + m_setup.headTimeout);
        // Moving the unique_ptr leaves the Conn where it is, so `c` is still good for the step
        // below.
        m_conns.emplace(c.socket.get(), std::move(owned));
        // The request often arrives with the connection: read before waiting.
        step(c);
    }
}

void SyncRequestReader::readHead(Conn& c)
{
    char chunk[http::kHeadReadStep];
    for (;;) {
        const ssize_t n = ::recv(c.socket.get(), chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno))
                want(c, EPOLLIN);
            else
                failRequest(c, platform::errnoText(errno));
            return;
        }
        if (n == 0)
            return failRequest(c, "connection closed before HTTP headers finished");
        // Goes back three bytes, as the end mark may be split between reads: if 100 bytes end in
        // "\r\n\r" and the next chunk starts with "\n", searching from 97 finds it at 97.
        const std::size_t searchFrom = c.buffer.size() >= 3 ? c.buffer.size() - 3 : 0;
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        const std::size_t headEnd = c.buffer.find(kHeadEnd, searchFrom);
        if (headEnd != std::string::npos)
            return onHead(c, headEnd);
        // Checked only while the head is unfinished; one that ends within the chunk just read has
        // already gone to onHead.
        if (c.buffer.size() > http::kMaxHeadBytes)
            return failRequest(c, "HTTP headers too large");
        if (!c.tokenSeen)
            scanForToken(c);
    }
}

// A head that shows the right token before it is complete has the whole request's time;
// one without it has the short head deadline.
void SyncRequestReader::scanForToken(Conn& c)
{
    for (;;) {
        // An incomplete last line is left for the next call, with `scanned` still at its start.
        const std::size_t lineEnd = c.buffer.find('\n', c.scanned);
        if (lineEnd == std::string::npos)
            return;
        const bool requestLine = c.scanned == 0;
        const std::string_view line(c.buffer.data() + c.scanned, lineEnd - c.scanned);
        c.scanned = lineEnd + 1;
        // The length test comes first because it guards the index: the name has 12 characters, so
        // line[12] needs at least 13.
        if (requestLine || line.size() <= kTokenHeader.size() ||
            line[kTokenHeader.size()] != ':' ||
            !core::equalsIgnoringAsciiCase(line.substr(0, kTokenHeader.size()), kTokenHeader))
            continue;
        // Set for a wrong token too, so later token lines cannot change the outcome of this scan.
        c.tokenSeen = true;
        if (platform::constantTimeEquals(trimValue(line.substr(kTokenHeader.size() + 1)),
                                         m_setup.token)) {
            // Off the list, the connection can no longer be closed to make room for a newcomer.
            m_tokenless.erase(c.inTokenless);
            c.tokenless = false;
            // Counted from the accept, not from now, so sending slowly does not gain extra time.
            setDeadline(c, c.accepted + m_setup.requestTimeout);
        }
        return;
    }
}

// Decides what a complete head leads to. The order matters: path and preflight are answered before
// the token is asked for, and the body is read only after origin, token and length have passed.
void SyncRequestReader::onHead(Conn& c, std::size_t headEnd)
{
    const http::Head head =
        http::parseHead(core::sanitizeUtf8(std::string_view(c.buffer).substr(0, headEnd)));
    const std::string& line = head.requestLine;
    const std::string& ours = m_setup.origin;
    const auto origin = http::header(head, "Origin");
    c.originIsOurs = origin && *origin == ours;
    // A request without an Origin header is allowed here; one with an Origin must match ours
    // exactly.
    const bool originAllowed = !origin || c.originIsOurs;

    if (line.size() < 8)
        return respond(c, http::reply(404, R"({"error":"not found"})", c.originIsOurs, ours), true,
                       true);
    if (line.rfind("OPTIONS ", 0) == 0) {
        if (!originAllowed)
            return respond(c, http::reply(403, R"({"error":"forbidden"})", false, ""), true, true);
        return respond(c, http::preflightReply(c.originIsOurs, ours), true, true);
    }
    // rfind with position 0 is a starts-with test; what follows these ten characters is not
    // compared.
    if (line.size() < 10 || line.rfind("POST /sync", 0) != 0)
        return respond(c, http::reply(404, R"({"error":"not found"})", c.originIsOurs, ours), true,
                       true);

    // Checked on the parsed head whatever scanForToken found: that scan only affects the deadline
    // and the list, and does not run on the chunk that completes the head.
    const auto token = http::header(head, "X-Sync-Token");
    if (!originAllowed || !token || !platform::constantTimeEquals(*token, m_setup.token))
        return respond(c, http::reply(403, R"({"error":"forbidden"})", false, ""), true, true);

    const std::uint64_t length = http::contentLength(head);
    if (length > http::kMaxBodyBytes)
        return failRequest(c, "request body too large (" + std::to_string(length) + " bytes)");
    if (c.tokenless) {
        m_tokenless.erase(c.inTokenless);
        c.tokenless = false;
    }
    setDeadline(c, c.accepted + m_setup.requestTimeout);
    // Body bytes that came along with the head: with headEnd at 200 and 254 bytes in the buffer,
    // the 50 from offset 204 are kept.
    std::string body = c.buffer.substr(headEnd + kHeadEnd.size());
    c.length = length;
    // Reserving the announced length once avoids repeated reallocation and copying as the body
    // grows.
    if (body.size() < length)
        body.reserve(static_cast<std::size_t>(length));
    c.buffer = std::move(body);
    c.phase = Conn::Phase::Body;
    readBody(c);
}

// Fills the buffer to the announced length over as many turns as needed. A length of 0 skips the
// loop and is handed over at once.
void SyncRequestReader::readBody(Conn& c)
{
    std::size_t thisTurn = 0;
    while (c.buffer.size() < c.length) {
        if (thisTurn >= kBodyBytesPerTurn) {
            want(c, EPOLLIN);
            return;
        }
        // Never asks for more than the body still lacks, so later bytes stay in the socket.
        const std::size_t step =
            std::min<std::size_t>(m_scratch.size(), std::size_t(c.length - c.buffer.size()));
        const ssize_t n = ::recv(c.socket.get(), m_scratch.data(), step, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno))
                want(c, EPOLLIN);
            else
                failRequest(c, platform::errnoText(errno));
            return;
        }
        if (n == 0)
            return failRequest(c, "connection closed before body complete (got " +
                                      std::to_string(c.buffer.size()) + " of " +
                                      std::to_string(c.length) + " bytes)");
        c.buffer.append(m_scratch.data(), static_cast<std::size_t>(n));
        thisTurn += static_cast<std::size_t>(n);
    }
    // Bytes beyond the announced length are not part of the request.
    c.buffer.resize(static_cast<std::size_t>(c.length));
    handOver(c);
}

void SyncRequestReader::handOver(Conn& c)
{
    // The socket stays open under its new owner, so closing will not take it out of the epoll set;
    // this must happen before the move empties c.socket.
    if (c.events != 0)
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, c.socket.get(), nullptr);
    AdmittedRequest request{std::move(c.socket), std::move(c.buffer), c.originIsOurs};
    // The entry must go before the hand-over: the receiver may close the socket, and a later
    // accept could return the same number. The key comes from `request`, as c.socket is already
    // empty.
    const auto found = m_conns.find(request.socket.get());
    m_conns.erase(found); // c is gone
    m_setup.handOver(std::move(request));
}

// Answers 500 and closes without draining. The failure is logged here, so a failed write of the
// reply is not logged as well.
void SyncRequestReader::failRequest(Conn& c, const std::string& text)
{
    logLine("[sync] request failed: " + text);
    respond(c, errorReply(text), false, false);
}

// A reply written from here, then the connection is drained (a reply sent without reading
// the request) or closed.
void SyncRequestReader::respond(Conn& c, std::string text, bool drain, bool logFailure)
{
    // A connection being answered no longer counts as one to displace, so its reply is not cut off
    // to make room.
    if (c.tokenless) {
        m_tokenless.erase(c.inTokenless);
        c.tokenless = false;
    }
    // Swapping with an empty string frees the memory, which clear() need not do; a body buffer may
    // be large.
    std::string().swap(c.buffer);
    c.phase = Conn::Phase::Reply;
    c.out = std::move(text);
    c.drainAfter = drain;
    c.logWriteFailure = logFailure;
    // The reply gets its own full period, however much of the request's time was used.
    setDeadline(c, Clock::now() + m_setup.requestTimeout);
    writeOut(c);
}

void SyncRequestReader::writeOut(Conn& c)
{
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL makes a vanished client an ordinary error here instead of a SIGPIPE that
        // could end the process.
        const ssize_t n =
            ::send(c.socket.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            want(c, EPOLLOUT);
            return;
        }
        if (c.logWriteFailure)
            logLine("[sync] request failed: " + (n == 0 ? std::string("connection closed while "
                                                                      "writing response")
                                                        : platform::errnoText(errno)));
        return close(c);
    }
    if (!c.drainAfter)
        return close(c);
    ::shutdown(c.socket.get(), SHUT_WR);
    // The write side is now shut, so the client sees the reply end while we go on reading what it
    // sends.
    std::string().swap(c.out);
    c.phase = Conn::Phase::Drain;
    // Set once for the whole drain; incoming bytes do not extend it.
    setDeadline(c, Clock::now() + kDrainTime);
    drain(c);
}

void SyncRequestReader::drain(Conn& c)
{
    for (;;) {
        const ssize_t n = ::recv(c.socket.get(), m_scratch.data(), m_scratch.size(), 0);
        if (n > 0) {
            c.drained += static_cast<std::size_t>(n);
            if (c.drained >= kDrainLimit)
                return close(c);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            want(c, EPOLLIN);
            return;
        }
        // Reached when the client has closed its side or on a real error; either way nothing is
        // left to wait for.
        return close(c);
    }
}

// Watches the connection for `events`; when epoll refuses, the connection is closed (and the
// caller must not touch it again: it returns right after every call).
bool SyncRequestReader::want(Conn& c, std::uint32_t events)
{
    // Saves a system call when the connection goes on waiting for the same event.
    if (c.events == events)
        return true;
    epoll_event event{};
    event.events = events;
    event.data.fd = c.socket.get();
    if (::epoll_ctl(m_epoll.get(), c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.socket.get(),
                    &event) != 0) {
        logLine("[sync] request failed: " + platform::errnoText(errno));
        close(c);
        return false;
    }
    c.events = events;
    return true;
}

void SyncRequestReader::close(Conn& c)
{
    // The list holds plain pointers, so the entry must go before the Conn is destroyed.
    if (c.tokenless)
        m_tokenless.erase(c.inTokenless);
    // Closing the socket also takes it out of the epoll set.
    m_conns.erase(c.socket.get());
}

void SyncRequestReader::setDeadline(Conn& c, Clock::time_point deadline)
{
    c.deadline = deadline;
    // Only ever moves earlier. If the sole deadline goes from 5 s to 60 s, the loop still wakes at
    // 5 s, finds nothing due, and expire() sets 60 s.
    m_nextDeadline = std::min(m_nextDeadline, deadline);
}

void SyncRequestReader::expire()
{
    const auto now = Clock::now();
    // Reset before the scan, so it is rebuilt from the remaining deadlines; replies started below
    // lower it again through setDeadline.
    m_nextDeadline = Clock::time_point::max();
    // Collected first, because failRequest and close can erase from m_conns, which would break the
    // iteration.
    std::vector<int> due;
    for (const auto& [fd, c] : m_conns) {
        if (c->deadline <= now)
            due.push_back(fd);
        else
            m_nextDeadline = std::min(m_nextDeadline, c->deadline);
    }
    for (const int fd : due) {
        const auto found = m_conns.find(fd);
        if (found == m_conns.end())
            continue;
        Conn& c = *found->second;
        switch (c.phase) {
        case Conn::Phase::Head:
        case Conn::Phase::Body:
            failRequest(c, "timed out reading request (" + platform::errnoText(EAGAIN) + ")");
            break;
        // Part of a reply may already be out, so no second one is sent; the connection is just
        // closed.
        case Conn::Phase::Reply:
            if (c.logWriteFailure)
                logLine("[sync] request failed: timed out writing response (" +
                        platform::errnoText(EAGAIN) + ")");
            close(c);
            break;
        case Conn::Phase::Drain:
            close(c);
            break;
        }
    }
}

void SyncRequestReader::stopAll()
{
    const std::string text = "server stopped while reading request";
    const std::string stopped = errorReply(text);
    for (const auto& [fd, c] : m_conns) {
        // One attempt without waiting, since the loop that would resume a partial write is ending.
        // Connections already replying or draining are closed without this message.
        if (c->phase == Conn::Phase::Head || c->phase == Conn::Phase::Body) {
            (void)::send(fd, stopped.data(), stopped.size(), MSG_NOSIGNAL);
            logLine("[sync] request failed: " + text);
        }
    }
    // Cleared first, as its pointers lead into the connections destroyed next.
    m_tokenless.clear();
    m_conns.clear();
}

} // namespace vantrel::files
