/*
 * Starts a real server on a loopback port and talks to it as a client would: raw HTTP text is
 * written to a socket, the reply is read until the server closes, and its status line, body or
 * whole text is compared. The first fixture checks what one request gets: admission by token and
 * origin, routing, error texts and framing. The second looks at many connections at once, using a
 * gate that holds operations in progress so that thread and queue counts can be observed in a
 * known state. It also covers deadlines, the cap on held connections and stopping. Requests can
 * only be built after the server has started, because they carry its token.
 */
#include "files/sync_server.h"
#include "platform/socket.h"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::files;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOrigin = "vantrel://app";

// Runs each test against its own server with default settings and two operations, one that answers
// and one that throws.
class SyncServerTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so the tests use m_server
    // without checking it.
    void SetUp() override
    {
        auto ops = std::make_shared<SyncOps>();
        ASSERT_TRUE(ops->add("echo",
                             [this](const SyncRequest& r) {
                                 ++m_ran;
                                 return Json{{"text", r.path.value_or("<none>")}};
                             })
                        .ok());
        ASSERT_TRUE(
            ops->add("throws",
                     [](const SyncRequest&) -> Json { throw std::runtime_error("out of range"); })
                .ok());
        auto server = SyncServer::start(kOrigin, ops);
        ASSERT_TRUE(server.ok()) << server.error();
        m_server = std::move(*server);
    }

    // Sends the pieces (with pauses between them when asked) and reads until the server closes.
    std::string roundTrip(const std::vector<std::string>& pieces, bool closeAfter = false,
                          std::chrono::milliseconds pause = 0ms)
    {
        // Each call uses a new connection, since the server closes after its reply. The 5 second
        // read timeout keeps a test from hanging when the server does not close: the reply is then
        // whatever came before it.
        auto fd = platform::connectLoopback(m_server->port(), 1000ms);
        EXPECT_TRUE(fd.ok());
        if (!fd)
            return {};
        platform::setReadTimeout(fd->get(), 5000ms);
        for (const std::string& piece : pieces) {
            // The result of the write is not looked at, because the server may answer and close
            // before it has taken the whole request. The reply decides the test.
            platform::writeAll(fd->get(), piece);
            if (pause > 0ms)
                std::this_thread::sleep_for(pause);
        }
        // Closes only the sending half: the server sees the end of the stream in mid-request,
        // while its answer can still be read here.
        if (closeAfter)
            ::shutdown(fd->get(), SHUT_WR);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        // Zero means the server closed, a negative value an error or the timeout; both end the
        // loop and keep what was received.
        while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        return reply;
    }

    // Sends a complete, admitted request from the app's origin. The length is counted in bytes
    // from the body, and extraHeaders goes right before the blank line, so each header in it must
    // end with its own line break.
    std::string post(const std::string& body, const std::string& extraHeaders = "")
    {
        return roundTrip({"POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: vantrel://app\r\n"
                          "X-Sync-Token: " +
                          m_server->token() + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body});
    }

    // With no line break in the reply, find gives npos and the whole text comes back; a connection
    // closed without an answer thus gives an empty status.
    static std::string statusOf(const std::string& reply)
    {
        return reply.substr(0, reply.find("\r\n"));
    }
    // Skips the four characters of the blank line that ends the head. A reply without one counts
    // as having no body.
    static std::string bodyOf(const std::string& reply)
    {
        const auto end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }

    std::unique_ptr<SyncServer> m_server;
    // Atomic because the operation raises it on a server thread while the test reads it on its
    // own.
    std::atomic<int> m_ran{0};
};

TEST_F(SyncServerTest, TokenIsAPerRunSecret)
{
    EXPECT_EQ(m_server->token().size(), 32u);
    EXPECT_EQ(m_server->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(SyncServerTest, ServesARequestWhoseHeadArrivesByteByByte)
{
    // One request checks several liberties at once: a query after the path, a lower-case header
    // name and a plus sign before the length. The body has 25 bytes, so the header reads
    // "content-length: +25".
    const std::string body = R"({"op":"echo","path":"/x"})";
    const std::string request = "POST /sync?x=1 HTTP/1.1\r\nX-Sync-Token: " + m_server->token() +
                                "\r\ncontent-length: +" + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    std::vector<std::string> bytes;
    for (char c : request)
        bytes.emplace_back(1, c);
    // One write per character with a pause after it makes it likely that the server sees the head
    // in many small reads and has to put it together.
    const std::string reply = roundTrip(bytes, false, 1ms);
    EXPECT_EQ(statusOf(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(reply), R"({"text":"/x"})");
    // No Origin header: admitted by the token, answered without CORS lines.
    EXPECT_EQ(reply.find("Access-Control"), std::string::npos);
}

TEST_F(SyncServerTest, AnswersWithExactFramingAndCorsForTheAppOrigin)
{
    const std::string reply = post(R"({"op":"echo","path":"a"})");
    // The whole reply is compared, so a change in the order or spelling of any header fails here.
    // The length 12 is the byte count of {"text":"a"}.
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                     "Connection: close\r\nAccess-Control-Allow-Origin: vantrel://app\r\n"
                     "Vary: Origin\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
                     "Access-Control-Allow-Headers: Content-Type, X-Sync-Token\r\n"
                     "Access-Control-Allow-Private-Network: true\r\n\r\n{\"text\":\"a\"}");
}

TEST_F(SyncServerTest, RefusesWithoutTheTokenOrFromAnotherOriginBeforeRunningAnything)
{
    std::string wrong = m_server->token();
    // Changes just the last character, and to a different one whatever it was: the wrong token has
    // the right length and agrees with the real one up to its end.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::string body = R"({"op":"echo"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // In turn: no token, a wrong token, and the right token with a foreign origin. The last shows
    // that a valid token does not make up for the origin.
    const std::string requests[] = {
        "POST /sync HTTP/1.1\r\nOrigin: vantrel://app\r\n" + length + "\r\n" + body,
        "POST /sync HTTP/1.1\r\nOrigin: vantrel://app\r\nX-Sync-Token: " + wrong + "\r\n" +
            length + "\r\n" + body,
        "POST /sync HTTP/1.1\r\nOrigin: https://evil.example\r\nX-Sync-Token: " +
            m_server->token() + "\r\n" + length + "\r\n" + body,
    };
    for (const std::string& request : requests) {
        const std::string reply = roundTrip({request});
        EXPECT_EQ(statusOf(reply), "HTTP/1.1 403 Forbidden") << request;
        EXPECT_EQ(bodyOf(reply), R"({"error":"forbidden"})");
        EXPECT_EQ(reply.find("Access-Control"), std::string::npos);
    }
    // The 403 alone would not show when the refusal came; the count shows that no operation ran.
    EXPECT_EQ(m_ran.load(), 0);
}

TEST_F(SyncServerTest, RoutesPreflightAndUnknownTargets)
{
    struct Case
    {
        std::string request;
        std::string status;
        bool cors;
    };
    // The preflight is answered for any path and without a token, but only for the app's origin.
    // "/syn" guards against matching a mere prefix of the path. It also carries no token and still
    // gets 404 instead of 403, so the target is judged before the token. The last request has no
    // HTTP version and is routed all the same.
    const Case cases[] = {
        {"OPTIONS /anything HTTP/1.1\r\nOrigin: vantrel://app\r\n\r\n", "HTTP/1.1 204 No Content",
         true},
        {"OPTIONS /sync HTTP/1.1\r\nOrigin: null\r\n\r\n", "HTTP/1.1 403 Forbidden", false},
        {"GET /sync HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
        {"POST /syn HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
        {"GET /\r\n\r\n", "HTTP/1.1 404 Not Found", false},
    };
    for (const Case& c : cases) {
        const std::string reply = roundTrip({c.request});
        EXPECT_EQ(statusOf(reply), c.status) << c.request;
        EXPECT_EQ(reply.find("Access-Control-Allow-Origin: vantrel://app") != std::string::npos,
                  c.cors)
            << c.request;
    }
}

TEST_F(SyncServerTest, RefusesBadBodiesWithTheReaderMessage)
{
    struct Case
    {
        const char* body;
        const char* expected;
    };
    // The reader's error text reaches the client behind "invalid json: ", so rewording it in the
    // reader changes these replies too. Such bodies give 400, whereas a request that can't be read
    // in full gives 500.
    const Case cases[] = {
        {R"({"op":"read_file","path":1})",
         R"({"error":"invalid json: invalid type: integer `1`, expected a string"})"},
        {R"({"op":"echo","path":"a","path":"b"})",
         R"({"error":"invalid json: duplicate field `path`"})"},
        {R"({"path":"a"})", R"({"error":"invalid json: missing field `op`"})"},
        {R"({"op":null})", R"({"error":"invalid json: invalid type: null, expected a string"})"},
        {R"([1])",
         R"({"error":"invalid json: invalid type: sequence, expected struct SyncRequest"})"},
    };
    for (const Case& c : cases) {
        const std::string reply = post(c.body);
        EXPECT_EQ(statusOf(reply), "HTTP/1.1 400 Bad Request") << c.body;
        EXPECT_EQ(bodyOf(reply), c.expected);
    }
    EXPECT_EQ(bodyOf(post(R"({"op":"nope","extra":{"x":1}})")), R"({"error":"unknown op: nope"})");
    EXPECT_EQ(bodyOf(post(R"({"op":"echo","path":null,"extra":5})")), R"({"text":"<none>"})");
    // The five bad bodies and the unknown op ran nothing; the one run is the echo just above,
    // whose null path counted as absent and whose unknown field was ignored.
    EXPECT_EQ(m_ran.load(), 1);
}

TEST_F(SyncServerTest, FailsWithA500WhenTheRequestCannotBeRead)
{
    // The head has no closing blank line, so the error must come from its size and not from a
    // complete request.
    const std::string oversized(70000, 'a');
    std::string reply = roundTrip({"POST /sync HTTP/1.1\r\nX: " + oversized});
    EXPECT_EQ(statusOf(reply), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(bodyOf(reply), R"({"error":"HTTP headers too large"})");

    // Announces 20 bytes, sends 10 and closes the sending half, which gives the "10 of 20" in the
    // message.
    reply = roundTrip({"POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_server->token() +
                       "\r\nContent-Length: 20\r\n\r\n0123456789"},
                      true);
    EXPECT_EQ(bodyOf(reply),
              R"j({"error":"connection closed before body complete (got 10 of 20 bytes)"})j");

    // The sending half stays open and no body follows, so the server has to refuse on the
    // announced length alone, before the client's 5 second read timeout.
    reply = roundTrip({"POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_server->token() +
                       "\r\nContent-Length: 99999999999999\r\n\r\n"});
    EXPECT_EQ(statusOf(reply), "HTTP/1.1 500 Internal Server Error");

    reply = roundTrip({"POST /sync HTTP/1.1\r\n"}, true);
    EXPECT_EQ(bodyOf(reply), R"({"error":"connection closed before HTTP headers finished"})");

    // What an operation throws ends that request only.
    reply = post(R"({"op":"throws"})");
    EXPECT_EQ(statusOf(reply), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(bodyOf(reply), R"({"error":"out of range"})");
    // The same server must still answer after an operation has thrown.
    EXPECT_EQ(bodyOf(post(R"({"op":"echo","path":"after"})")), R"({"text":"after"})");
}

// The request threads: a pool of threads that serve one connection each at a time.

// Holds every "wait" operation until opened; counts those that came in.
class Gate
{
public:
    void pass()
    {
        // Counts and announces the arrival before waiting. The wait releases the mutex, so further
        // operations can come in, and once the gate is open it returns at once.
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // The count covers all arrivals so far and never goes down, so it says how many operations
    // have begun, not how many are still held. Gives false after 10 seconds.
    bool waitEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_entered >= count; });
    }
    // There is no way to close the gate again: later "wait" operations pass straight through.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

// Leaves starting the server to each test, because the settings differ. The gate is opened before
// the fixture's members are destroyed, and m_server, declared after m_gate, is destroyed first.
class SyncPoolTest : public ::testing::Test
{
protected:
    // Whatever failed, nothing is left waiting in an operation when the server stops.
    void TearDown() override { m_gate->open(); }

    void start(SyncServer::Settings settings = {})
    {
        auto ops = std::make_shared<SyncOps>();
        // Captures the shared pointer by value and not the fixture, so the gate stays alive for as
        // long as the operation can run, even after stop() has returned.
        ASSERT_TRUE(ops->add("wait",
                             [gate = m_gate](const SyncRequest&) {
                                 gate->pass();
                                 return Json{{"text", "done"}};
                             })
                        .ok());
        ASSERT_TRUE(ops->add("echo",
                             [](const SyncRequest& r) {
                                 return Json{{"text", r.path.value_or("")}};
                             })
                        .ok());
        // Takes 5 ms per request, long enough for simultaneous clients to pile up behind the
        // threads.
        ASSERT_TRUE(ops->add("nap",
                             [](const SyncRequest& r) {
                                 std::this_thread::sleep_for(5ms);
                                 return Json{{"text", r.path.value_or("")}};
                             })
                        .ok());
        auto server = SyncServer::start(kOrigin, ops, settings);
        ASSERT_TRUE(server.ok()) << server.error();
        m_server = std::move(*server);
    }

    // Built without an Origin header, so the token alone admits it. The path is always "p", which
    // is what "echo" and "nap" answer with.
    std::string request(const std::string& op) const
    {
        const std::string body = R"({"op":")" + op + R"(","path":"p"})";
        return "POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_server->token() +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Connects and sends; the reply is read by readAll().
    platform::UniqueFd send(const std::string& text) const
    {
        // The caller must keep the returned descriptor for as long as the connection is to stay
        // open. The read timeout is longer than in the other fixture, since replies here may wait
        // in a queue.
        auto fd = platform::connectLoopback(m_server->port(), 5000ms);
        EXPECT_TRUE(fd.ok());
        if (!fd)
            return {};
        platform::setReadTimeout(fd->get(), 10000ms);
        platform::writeAll(fd->get(), text);
        return std::move(*fd);
    }

    // A reset or a timeout ends the loop just as a close does, so a lost connection shows up as an
    // empty or shortened reply.
    static std::string readAll(const platform::UniqueFd& fd)
    {
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        return reply;
    }

    static std::string bodyOf(const std::string& reply)
    {
        const auto end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }

    // Waits (a while at most) until the condition holds.
    static bool becomes(const std::function<bool()>& condition)
    {
        // Polls every 5 ms and looks once more after the deadline, in case the condition came true
        // during the last sleep.
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
            if (condition())
                return true;
        }
        return condition();
    }

    // Waits (a while at most) until the pool looks as expected.
    bool poolBecomes(int threads, int idle) const
    {
        // Both numbers come from one poolCounts() call and must match exactly. Success means that
        // the state was seen once, not that it lasts; a failure reports the last counts.
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
            const auto counts = m_server->poolCounts();
            if (counts.threads == threads && counts.idle == idle)
                return true;
        }
        const auto counts = m_server->poolCounts();
        ADD_FAILURE() << "threads " << counts.threads << " idle " << counts.idle;
        return false;
    }

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::unique_ptr<SyncServer> m_server;
};

TEST_F(SyncPoolTest, ServesMoreConnectionsAtOnceThanThereAreIdleThreadsAndKeepsTheThreads)
{
    // Two threads are kept however long they are idle; the others end after 300 ms without work.
    start({2, 300ms});
    // One request leaves one idle thread.
    EXPECT_EQ(bodyOf(readAll(send(request("echo")))), R"({"text":"p"})");
    // The client can have its reply before the thread counts as idle again, so this waits instead
    // of checking once.
    ASSERT_TRUE(poolBecomes(1, 1));

    // Ten at once, each held in its operation: each has a thread of its own.
    std::vector<platform::UniqueFd> held;
    // The idle thread takes one of these requests and nine more threads are needed, which gives
    // ten threads and none idle.
    for (int i = 0; i < 10; ++i)
        held.push_back(send(request("wait")));
    ASSERT_TRUE(m_gate->waitEntered(10));
    EXPECT_TRUE(poolBecomes(10, 0));
    // Still one more, served while all ten are busy.
    EXPECT_EQ(bodyOf(readAll(send(request("echo")))), R"({"text":"p"})");

    m_gate->open();
    for (const auto& fd : held)
        EXPECT_EQ(bodyOf(readAll(fd)), R"({"text":"done"})");
    // The threads wait for the next connections, then all but the two kept end.
    EXPECT_TRUE(poolBecomes(2, 2));
    // By now only the two kept threads are left. One request at a time should need no more than
    // those.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bodyOf(readAll(send(request("echo")))), R"({"text":"p"})");
    EXPECT_TRUE(poolBecomes(2, 2)) << "the kept threads serve the next connections";
}

TEST_F(SyncPoolTest, QueuesRequestsBeyondTheThreadsAndAnswersThemInTurn)
{
    // Fills every thread the server may have, so that whatever comes next can't be served until
    // the gate opens.
    start();
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < SyncServer::kMaxRequestThreads; ++i)
        held.push_back(send(request("wait")));
    ASSERT_TRUE(m_gate->waitEntered(SyncServer::kMaxRequestThreads));
    EXPECT_TRUE(poolBecomes(SyncServer::kMaxRequestThreads, 0));

    // Beyond the threads: read, then waiting for a thread, not closed.
    std::vector<platform::UniqueFd> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(send(request("echo")));
    // Counting three in the queue proves that the requests were accepted and kept; the thread
    // count must not have grown for them.
    EXPECT_TRUE(becomes([&] { return m_server->poolCounts().queued == 3; }));
    EXPECT_EQ(m_server->poolCounts().threads, SyncServer::kMaxRequestThreads);

    m_gate->open();
    for (const auto& fd : held)
        EXPECT_EQ(bodyOf(readAll(fd)), R"({"text":"done"})");
    // None of these was sent again, so their replies show that the queue is served once threads
    // come free.
    for (const auto& fd : waiting)
        EXPECT_EQ(bodyOf(readAll(fd)), R"({"text":"p"})");
    EXPECT_LE(m_server->poolCounts().threads, SyncServer::kMaxRequestThreads);
}

// Clients that ask to keep their connection, as the page's bridge does, get it closed after
// each reply and come back at once on a new one: more of them than there are threads never
// find their connection reset.
TEST_F(SyncPoolTest, ClientsComingBackAtOnceBeyondTheThreadsSeeNoReset)
{
    start();
    // 100 clients with 10 requests each must give 1000 correct replies. Each client opens its next
    // connection as soon as the previous one has been closed.
    constexpr int kClients = 100;
    constexpr int kRounds = 10;
    const std::string body = R"({"op":"nap","path":"p"})";
    const std::string text =
        "POST /sync HTTP/1.1\r\nConnection: keep-alive\r\nX-Sync-Token: " + m_server->token() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> answered{0};
    // Each client writes only to its own element and the test reads them after joining, so no lock
    // is needed.
    std::vector<std::string> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string reply = readAll(send(text));
                // The request asks for keep-alive, yet the reply must announce the close, so that
                // a client does not use the connection again.
                if (reply.find("\r\nConnection: close\r\n") == std::string::npos ||
                    bodyOf(reply) != R"({"text":"p"})") {
                    // An empty reply is stored as "<closed>", because an empty string in this
                    // vector means that the client had no failure.
                    wrong[c] = reply.empty() ? "<closed>" : reply;
                    return;
                }
                ++answered;
            }
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered.load(), kClients * kRounds);
    for (const std::string& reply : wrong)
        EXPECT_EQ(reply, "");
    EXPECT_LE(m_server->poolCounts().threads, SyncServer::kMaxRequestThreads);
}

// Callers that send their heads a byte at a time, or stop halfway, hold no request thread:
// with hundreds of them connected, every normal request is answered.
TEST_F(SyncPoolTest, SlowAndStalledCallersLeaveEveryRequestAnswered)
{
    start();
    // The head stops inside the length header with no blank line, so it stays incomplete even when
    // all 55 characters have been sent.
    const std::string slowHead = "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2";
    std::vector<platform::UniqueFd> slow;
    for (int i = 0; i < 200; ++i)
        slow.push_back(send(slowHead.substr(0, 1)));
    std::vector<platform::UniqueFd> stalled;
    // As many stalled callers as there can be request threads: if each held one, no thread would
    // be left for the normal requests.
    for (int i = 0; i < SyncServer::kMaxRequestThreads; ++i)
        stalled.push_back(send("POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sy"));

    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // Sends the next character to every slow connection about once a second. The second is cut
        // into 100 sleeps of 10 ms so that the thread ends soon after done is set.
        for (std::size_t at = 1; at < slowHead.size() && !done; ++at) {
            for (std::size_t i = 0; i < slow.size() && !done; ++i)
                platform::writeAll(slow[i].get(), slowHead.substr(at, 1));
            for (int t = 0; t < 100 && !done; ++t)
                std::this_thread::sleep_for(10ms);
        }
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Four clients with 25 requests each make the 100 answers expected below.
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (bodyOf(readAll(send(request("echo")))) == R"({"text":"p"})")
                    ++answered;
            }
        });
    for (auto& client : clients)
        client.join();
    // The trickle thread uses the sockets by reference, so it is stopped and joined before they go
    // out of scope.
    done = true;
    trickle.join();
    EXPECT_EQ(answered.load(), 100);
}

// True when nothing has come from the server yet and the connection is still open.
bool stillWaiting(const platform::UniqueFd& fd)
{
    char byte;
    // Peeking leaves any byte that did arrive for a later readAll(), and the call does not block.
    // A closed connection returns 0 and a reset one sets another errno, so neither counts as
    // waiting.
    return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

TEST_F(SyncPoolTest, EndsHeadsAndBodiesThatDoNotCompleteInTimeWithTheirText)
{
    // The two deadlines lie far apart, 200 ms and 3 seconds, so there is ample time to observe
    // that one has passed and the other has not.
    SyncServer::Settings settings;
    settings.headTimeout = 200ms;
    settings.requestTimeout = 3000ms;
    start(settings);
    const std::string token = "X-Sync-Token: " + m_server->token() + "\r\n";
    // Still in its head, the token shown: the whole request's time.
    const platform::UniqueFd withToken = send("POST /sync HTTP/1.1\r\n" + token + "Conte");
    // Its head complete, its body not.
    const platform::UniqueFd shortBody =
        send("POST /sync HTTP/1.1\r\n" + token + "Content-Length: 20\r\n\r\n0123456789");
    // No token yet: the short head deadline.
    const platform::UniqueFd tokenless = send("POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sync");

    // The text itself contains a closing parenthesis followed by a quote, which would end a plain
    // raw string; the j in the delimiter prevents that.
    const std::string timedOut =
        R"j({"error":"timed out reading request (Resource temporarily unavailable)"})j";
    // This has to be read first: it returns at the short deadline, and only between the two
    // deadlines can the other connections be shown to be still open.
    const std::string first = readAll(tokenless);
    EXPECT_EQ(first.substr(0, first.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(bodyOf(first), timedOut);
    EXPECT_TRUE(stillWaiting(withToken));
    EXPECT_TRUE(stillWaiting(shortBody));
    EXPECT_EQ(bodyOf(readAll(withToken)), timedOut);
    EXPECT_EQ(bodyOf(readAll(shortBody)), timedOut);
    // A wrong token is no token.
    const platform::UniqueFd wrongToken =
        send("POST /sync HTTP/1.1\r\nX-Sync-Token: 0123\r\nHost: x\r\n");
    EXPECT_EQ(bodyOf(readAll(wrongToken)), timedOut);
}

TEST_F(SyncPoolTest, AtTheCapTheOldestCallerWithoutTheTokenMakesRoom)
{
    struct Case
    {
        bool tokenShown;
        bool newOneAnswered;
    };
    // Without the token on the held connections, the newcomer is answered and the oldest one goes.
    // With it, the held ones stay and the newcomer is closed with no reply.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SyncServer::Settings settings;
        settings.maxHeld = 8;
        start(settings);
        // The header line is complete, so a token in it can be recognised, but the blank line is
        // missing and the connection stays held.
        const std::string held = "POST /sync HTTP/1.1\r\n" +
                                 (c.tokenShown ? "X-Sync-Token: " + m_server->token() + "\r\n"
                                               : std::string("Host: x\r\n"));
        std::vector<platform::UniqueFd> holding;
        for (int i = 0; i < settings.maxHeld; ++i)
            holding.push_back(send(held));
        const std::string reply = readAll(send(request("echo")));
        EXPECT_EQ(bodyOf(reply), c.newOneAnswered ? R"({"text":"p"})" : "") << c.tokenShown;
        // The oldest evicted without an answer, or refused the new one; the others held.
        if (c.newOneAnswered) {
            EXPECT_EQ(readAll(holding[0]), "");
        }
        // Index 0 is skipped where that connection was evicted; the other seven, or all eight in
        // the second case, must be untouched.
        for (std::size_t i = c.newOneAnswered ? 1 : 0; i < holding.size(); ++i)
            EXPECT_TRUE(stillWaiting(holding[i])) << i;
        m_server->stop();
    }
}

TEST_F(SyncPoolTest, StopEndsIdleThreadsAndWaitingConnectionsAndLetsARunningOperationAnswer)
{
    start();
    EXPECT_EQ(bodyOf(readAll(send(request("echo")))), R"({"text":"p"})");
    ASSERT_TRUE(poolBecomes(1, 1));
    // One connection still sending its head (held by the reader), one whose operation runs
    // (on the idle thread).
    const platform::UniqueFd partial = send("POST /sync HTTP/1.1\r\nX-Sync-");
    // The pool still has one thread, now busy, so the half-sent head before it took none.
    const platform::UniqueFd running = send(request("wait"));
    ASSERT_TRUE(m_gate->waitEntered(1));
    ASSERT_TRUE(poolBecomes(1, 0));

    const auto began = std::chrono::steady_clock::now();
    // stop() blocks while the operation runs, so it needs a thread of its own; this one has to
    // read the cut-off reply and open the gate.
    auto stopped = std::async(std::launch::async, [&] { m_server->stop(); });
    // The half-sent request is not waited for (its 30 seconds): it is answered and closed.
    const std::string cut = readAll(partial);
    EXPECT_EQ(cut.substr(0, cut.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(bodyOf(cut), R"({"error":"server stopped while reading request"})");
    // The gate is still closed here, so stop() must not have returned even 200 ms later.
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout)
        << "stop() waits for the running operation";
    m_gate->open();
    EXPECT_EQ(bodyOf(readAll(running)), R"({"text":"done"})");
    // Waits for stop() to return, so that the checks below see its final state: no threads and a
    // port that takes no connections.
    stopped.get();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(m_server->poolCounts().threads, 0);
    EXPECT_FALSE(platform::connectLoopback(m_server->port(), 200ms).ok());
    m_server->stop(); // a second stop changes nothing
}

// Stopping runs on the GUI thread, which an operation may itself be waiting for: stop() must
// not wait for an operation without end (this test would hang if it did).
TEST_F(SyncPoolTest, StopLeavesAnOperationThatOutlastsItToEndOnItsOwn)
{
    start();
    const platform::UniqueFd running = send(request("wait"));
    ASSERT_TRUE(m_gate->waitEntered(1));
    // The gate opens only after this call, so stop() must give up waiting by itself. The reply
    // below then comes from an operation that finishes after the server has stopped, and it must
    // still reach the client.
    m_server->stop();
    m_gate->open();
    EXPECT_EQ(bodyOf(readAll(running)), R"({"text":"done"})");
}

TEST_F(SyncPoolTest, StopsAtOnceWithOnlyIdleThreads)
{
    // No thread is kept for good, but an idle one would wait 60 seconds before ending by itself.
    start({0, 60s});
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(send(request("wait")));
    ASSERT_TRUE(m_gate->waitEntered(5));
    m_gate->open();
    // Only the end of each request matters here; once all five are answered, their threads turn
    // idle.
    for (const auto& fd : held)
        readAll(fd);
    ASSERT_TRUE(poolBecomes(5, 5));
    const auto began = std::chrono::steady_clock::now();
    m_server->stop();
    // Far below the 60 seconds of idle time, so stop() has to wake the waiting threads and can't
    // just let their wait run out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(m_server->poolCounts().threads, 0);
}

} // namespace
