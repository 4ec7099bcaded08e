// The touch-writer server over real sockets on 127.0.0.1: its route table, the action's
// length and body rules, the head limit, the event stream, who it answers, and its caps.

#include "loopback_client.h"
#include "net/peer_guard.h"
#include "windows/writer_remote_server.h"

#include <QFile>
#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>

namespace {
using namespace std::chrono_literals;
using namespace vantrel;
using test::HttpReply;
using test::roundTrip;
using writer_remote::WriterRemoteServer;

// Talks raw HTTP to a live server on loopback and compares replies, emitted actions and log text
// with exact expectations. Server starts the server under test with a fixed token and an Emitted
// sink; tests send requests with roundTrip, or hold sockets open themselves when timing or
// connection counts matter, and then drain the sink with take(). Deadlines and keep-alives are
// shortened through ServerOptions where a test must wait for them. The last two tests need no
// socket and check the guessing guard and the address ranges directly.
constexpr char kToken[] = "Ab3dE5gH";
// Searched for as one run of bytes, so the order and spelling of these four lines count, not just
// their presence.
constexpr char kCorsBlock[] = "Access-Control-Allow-Origin: *\r\n"
                              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                              "Access-Control-Allow-Headers: Content-Type\r\n"
                              "Access-Control-Allow-Private-Network: true\r\n";

// Reads the page from the Qt resources built into the program, so the expectation follows the page
// when it is edited. A missing resource fails the test here and yields an empty string.
std::string pageBytes(const char* name)
{
    QFile file(QStringLiteral(":/renderer/writer-remote/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

// The actions the server hands to the window, as they arrive.
struct Emitted
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> events;

    // The returned callback keeps a pointer to this object, so an Emitted must outlive the server
    // it is given to. The lock is needed because the server may call it while the test's thread is
    // in take().
    writer_remote::Emit sink()
    {
        return [this](const std::string& name, const std::string& payload) -> Result<void> {
            std::lock_guard lock(mutex);
            events.emplace_back(name, payload);
            arrived.notify_all();
            return {};
        };
    }
    // Leaves the list empty, so each case sees just the events since the previous call.
    std::vector<std::pair<std::string, std::string>> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

struct Server
{
    // Declared before the server on purpose: members are destroyed in reverse order, so the server
    // goes first and its callback never points at a dead sink.
    Emitted emitted;
    std::unique_ptr<WriterRemoteServer> server;

    explicit Server(writer_remote::ServerOptions options = {})
    {
        // A failed start is recorded as a test failure and leaves the pointer null, so port() may
        // be used only after a successful start.
        auto started = WriterRemoteServer::start("127.0.0.1", kToken, emitted.sink(), options);
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error());
        if (started)
            server = std::move(*started);
    }
    std::uint16_t port() const { return server->port(); }
};

// Builds a complete request without a body or a Content-Length line; the target is sent as given,
// with no escaping or cleaning.
std::string get(const std::string& method, const std::string& target)
{
    return method + " " + target + " HTTP/1.1\r\nHost: phone\r\n\r\n";
}

// Sends each row of the table on the same server and checks status, headers and body, so that no
// row may depend on what an earlier one left behind.
TEST(WriterRemoteServer, RoutesEveryRequestAsItsTableSays)
{
    Server s;
    const std::string index = pageBytes("index.html");
    const std::string css = pageBytes("style.css");
    const std::string app = pageBytes("app.js");
    const std::string notFound = R"({"error":"not found"})";
    const std::string T = std::string("/") + kToken;
    struct Case
    {
        std::string request;
        std::string status;
        std::string type; // empty: no Content-Type line
        std::string body;
        // Left empty, it stands for the size of the expected body, or for no line at all with a
        // 204. HEAD rows spell it out because they announce the size of a body that is not sent.
        std::string length; // the Content-Length line's value
    };
    // The rows fix some less obvious rules. Extra slashes around the token are tolerated, but
    // token and file names are case-sensitive. OPTIONS is answered without a token. A wrong method
    // on a page gives 405, while GET on /action and HEAD on /events give 404, as does any path
    // without the token, whatever its method.
    const Case cases[] = {
        {get("GET", T), "302 Found", "", "", "0"},
        {get("HEAD", T), "302 Found", "", "", "0"},
        {get("GET", T + "/"), "200 OK", "text/html; charset=utf-8", index, ""},
        {get("GET", T + "/?x=1"), "200 OK", "text/html; charset=utf-8", index, ""},
        {get("GET", "/" + T + "//"), "200 OK", "text/html; charset=utf-8", index, ""},
        {get("GET", T + "/style.css"), "200 OK", "text/css; charset=utf-8", css, ""},
        {get("GET", T + "/app.js?v=2"), "200 OK", "application/javascript; charset=utf-8", app,
         ""},
        {get("HEAD", T + "/style.css"), "200 OK", "text/css; charset=utf-8", "",
         std::to_string(css.size())},
        {get("GET", "/Ab3dE5gX/app.js"), "404 Not Found", "application/json", notFound, ""},
        {get("GET", "/ab3de5gh/app.js"), "404 Not Found", "application/json", notFound, ""},
        {get("GET", "/"), "404 Not Found", "application/json", notFound, ""},
        {get("GET", T + "/action"), "404 Not Found", "application/json", notFound, ""},
        {get("HEAD", T + "/events"), "404 Not Found", "application/json", notFound, ""},
        {get("GET", T + "/APP.JS"), "404 Not Found", "application/json", notFound, ""},
        {get("GET", T + "/a/app.js"), "404 Not Found", "application/json", notFound, ""},
        {get("OPTIONS", "/anything"), "204 No Content", "", "", ""},
        {get("POST", T + "/"), "405 Method Not Allowed", "text/plain", "method not allowed", ""},
        {get("PUT", T + "/app.js"), "405 Method Not Allowed", "text/plain", "method not allowed",
         ""},
        {get("DELETE", "/nothing"), "404 Not Found", "application/json", notFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const HttpReply reply = roundTrip(s.port(), c.request);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
        // Checked for every row, errors included: a browser hides a cross-origin reply from the
        // calling script if these headers are absent.
        EXPECT_EQ(reply.head.find(kCorsBlock) != std::string::npos, true) << reply.head;
        EXPECT_EQ(reply.header("Content-Type").value_or(""), c.type);
        EXPECT_EQ(reply.body, c.body);
        const std::string length = c.length.empty() && c.status != "204 No Content"
                                       ? std::to_string(c.body.size())
                                       : c.length;
        EXPECT_EQ(reply.header("Content-Length").value_or(""), length);
        // The redirect adds the final slash. With it a browser resolves relative links below the
        // token; without it they would replace the token.
        if (c.status == "302 Found") {
            EXPECT_EQ(reply.header("Location"), T + "/");
        }
        // In this table only the embedded pages carry a charset, so the test picks out exactly
        // those replies that must not be cached.
        if (c.type.find("charset") != std::string::npos) {
            EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        }
    }
}

// Each case sends one POST and expects one emitted action and the same ok reply, even where the
// body is ignored or is not JSON. What varies is the payload that reaches the sink.
TEST(WriterRemoteServer, ActionsReachTheWindowByTheirLengthRule)
{
    Server s;
    const std::string T = std::string("/") + kToken;
    // 12 characters before the run, 5000 in it and 2 after make 5014 bytes. The last case sends
    // them as 1000, 3000 and 1014, so the server must join several reads.
    const std::string big = R"({"strokes":")" + std::string(5000, 'x') + R"("})";
    struct Case
    {
        std::vector<std::string> pieces;
        std::string emitted; // empty: nothing emitted
        std::string status;
    };
    // Lengths are compared as numbers, so "5" and "05" agree and "+12" is 12. The name matches in
    // any letter case. A payload that does not parse, such as the nine bytes of "not json!", is
    // emitted as an empty object.
    const Case cases[] = {
        // No length: nothing is read; the action is an empty object.
        {{"POST " + T + "/action HTTP/1.1\r\n\r\n"}, "{}", "200 OK"},
        {{"POST " + T + "/action HTTP/1.1\r\nContent-Length: +12\r\n\r\n", R"({"type":"u"})"},
         R"({"type":"u"})",
         "200 OK"},
        {{"POST " + T + "/action HTTP/1.1\r\ncontent-LENGTH: 7\r\n\r\n{\"a\":1}"},
         R"({"a":1})",
         "200 OK"},
        // A space before the colon is another header: the length counts as 0.
        {{"POST " + T + "/action HTTP/1.1\r\nContent-Length : 5\r\n\r\n[1,2]"}, "{}", "200 OK"},
        // The same length twice is still one length.
        {{"POST " + T +
          "/action HTTP/1.1\r\nContent-Length: 5\r\nContent-length: 05\r\n\r\n[1,2]"},
         "[1,2]",
         "200 OK"},
        {{"POST " + T + "/action HTTP/1.1\r\nContent-Length: 9\r\n\r\n", "not json!"},
         "{}",
         "200 OK"},
        // Only the stated length is the action.
        {{"POST " + T + "/action HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}garbage"}, "{}", "200 OK"},
        {{"POST " + T + "/action HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) +
              "\r\n\r\n",
          big.substr(0, 1000), big.substr(1000, 3000), big.substr(4000)},
         big,
         "200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces.front());
        const HttpReply reply = roundTrip(s.port(), c.pieces, 20ms);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
        EXPECT_EQ(reply.body, R"({"ok":true})");
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        // Taken without waiting once the reply is in, so this also requires the server to emit the
        // action before it answers.
        const auto events = s.emitted.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "writer-remote-action");
        EXPECT_EQ(events[0].second, c.emitted);
    }

    // Too large: answered before a byte of the body is sent, and nothing is emitted.
    const HttpReply tooLarge =
        roundTrip(s.port(), "POST " + T + "/action HTTP/1.1\r\nContent-Length: 65537\r\n\r\n");
    // 65537 is one byte more than 64 KiB. The body is never sent, so a server that waited for it
    // before judging the length would not give this answer.
    EXPECT_EQ(tooLarge.statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(tooLarge.body, R"({"error":"too large"})");
    EXPECT_TRUE(s.emitted.take().empty());
}

TEST(WriterRemoteServer, DropsAHeadThatNeverEndsWithoutAReply)
{
    Server s;
    // Capturing starts before the request, and the pause after it gives the server time to write
    // its log line, which may come later than the close seen by the client.
    testing::internal::CaptureStderr();
    const HttpReply reply = roundTrip(s.port(), "GET /" + std::string(16384, 'a'));
    std::this_thread::sleep_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();
    // Empty means the connection closed without even a status line.
    EXPECT_EQ(reply.raw, "");
    EXPECT_NE(log.find("[writer-remote] request failed: headers too large"), std::string::npos)
        << log;
    // The log carries the failure, never the request.
    EXPECT_EQ(log.find("aaaa"), std::string::npos);

    // One byte less is still a head being read.
    platform::UniqueFd waiting = test::openTo(s.port());
    // "GET /" and 16,379 letters make 16,384 bytes, or 16,388 with the blank line, and the request
    // is answered. The 16,389 bytes above had no blank line and were dropped.
    ASSERT_TRUE(platform::writeAll(waiting.get(), "GET /" + std::string(16379, 'a')));
    ASSERT_TRUE(platform::writeAll(waiting.get(), "\r\n\r\n"));
    EXPECT_EQ(test::splitReply(test::readUntilClosed(waiting.get())).statusLine,
              "HTTP/1.1 404 Not Found");
}

// Each set of lines must give a 400 and emit nothing. The number 18446744073709551616 is 2 to the
// 64th, which would wrap to 0 in a 64-bit integer. Two lengths that differ are refused, as is a
// readable one beside an unreadable one.
TEST(WriterRemoteServer, RefusesALengthItCannotRead)
{
    Server s;
    const std::string head = std::string("POST /") + kToken + "/action HTTP/1.1\r\n";
    // Never taken as 0: the body would be read as the next request, or lost.
    for (const char* lines :
         {"Content-Length: -1\r\n", "Content-Length: 18446744073709551616\r\n",
          "Content-Length: abc\r\n", "Content-Length:\r\n", "Content-Length: 1 2\r\n",
          "Content-Length: five\r\nContent-Length: 5\r\n",
          "Content-Length: 5\r\nContent-Length: 6\r\n"}) {
        SCOPED_TRACE(lines);
        const HttpReply reply = roundTrip(s.port(), head + lines + "\r\n[1,2]");
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, R"({"error":"bad length"})");
        EXPECT_TRUE(s.emitted.take().empty());
    }
}

// Reads event-stream text until it holds `wanted` or time runs out.
std::string readStreamUntil(int fd, const std::string& wanted, std::string& seen)
{
    // The short read time-out lets the loop look at its own deadline about every 200 ms, even on a
    // silent stream.
    platform::setReadTimeout(fd, 200ms);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    char buffer[4096];
    // Searches all the text gathered so far, including that of earlier calls with the same `seen`,
    // so a match split over two reads is found. On time-out or close the function just returns,
    // and the caller's check has to notice what is absent.
    while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        // A negative count is a time-out or an error; either way the loop tries again until the
        // deadline.
        if (n > 0)
            seen.append(buffer, std::size_t(n));
    }
    return seen;
}

TEST(WriterRemoteServer, StreamsTheHelloTheLastSnapshotPushesAndKeepAlives)
{
    // Short enough to see a keep-alive soon, yet long enough for the exact comparisons before it
    // to finish without one in between.
    Server s({.keepaliveAfter = 600ms});
    // Pushed before anyone listens, so it can reach the stream only if the server remembers the
    // last snapshot. The line break in the text must arrive as a JSON escape, since a real one
    // would split the event's data line.
    s.server->push(Json{{"page", 1}, {"text", "line one\nline two"}});
    platform::UniqueFd stream = test::openTo(s.port());
    ASSERT_TRUE(
        platform::writeAll(stream.get(), get("GET", std::string("/") + kToken + "/events")));
    std::string seen;
    const std::string opening = "data: {\"type\":\"hello\",\"sharing\":true}\n\n"
                                "data: {\"page\":1,\"text\":\"line one\\nline two\"}\n\n";
    readStreamUntil(stream.get(), opening, seen);
    const test::HttpReply head = test::splitReply(seen);
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(head.header("Cache-Control"), "no-cache");
    EXPECT_EQ(head.header("Connection"), "keep-alive");
    // Exact equality fixes the order, hello first and then the snapshot, with nothing around them.
    EXPECT_EQ(head.body, opening);

    s.server->push(Json{{"page", 2}});
    readStreamUntil(stream.get(), "data: {\"page\":2}\n\n", seen);
    EXPECT_EQ(test::splitReply(seen).body, opening + "data: {\"page\":2}\n\n");

    // A line that begins with a colon is a comment in an event stream; clients skip it, so it
    // keeps the connection busy without producing an event.
    readStreamUntil(stream.get(), ": keepalive\n\n", seen);
    EXPECT_EQ(test::splitReply(seen).body, opening + "data: {\"page\":2}\n\n: keepalive\n\n");

    // Stopping the share ends the stream.
    s.server->stop();
    // Only the new text is searched, so an event sent while stopping would fail this check, but
    // another keep-alive would not.
    EXPECT_EQ(test::readUntilClosed(stream.get(), 3s).find("data:"), std::string::npos);
}

// Opens a connection (from `source`, or 127.0.0.1) that has shown the token and holds its
// place: a head that never ends.
platform::UniqueFd holdAdmitted(std::uint16_t port, const char* source = nullptr)
{
    // The caller must keep the returned descriptor, because destroying it closes the connection
    // and gives up the place.
    platform::UniqueFd fd = source ? test::openFrom(source, port) : test::openTo(port);
    // The request line is whole, so the token can be read, but there is no blank line to end the
    // head.
    EXPECT_TRUE(platform::writeAll(fd.get(), std::string("GET /") + kToken + "/ HTTP/1.1\r\n"));
    return fd;
}

// Waits until `count` connections have shown the token to the server (nothing on the wire
// shows it), so the next newcomer finds each of them admitted rather than a stranger.
void waitUntilAdmitted(const WriterRemoteServer& server, int count)
{
    // Polls for up to 1000 times 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && server.admittedConnections() != count; ++i)
        std::this_thread::sleep_for(10ms);
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(server.admittedConnections(), count);
}

// Fills the server in stages and probes it after each one: event streams first, then silent
// connections, then a second loopback address up to its share, then the first address up to its
// own. The vectors keep every socket open to the end, so the counts add up from stage to stage.
TEST(WriterRemoteServer, CapsEventStreamsAndConnectionsPerPeer)
{
    Server s;
    const std::string page = get("GET", std::string("/") + kToken + "/");
    std::vector<platform::UniqueFd> streams;
    for (int i = 0; i < WriterRemoteServer::kMaxEventStreams; ++i) {
        streams.push_back(test::openTo(s.port()));
        ASSERT_TRUE(platform::writeAll(streams.back().get(),
                                       get("GET", std::string("/") + kToken + "/events")));
        // Waiting for the hello proves that the server has counted this stream before the next one
        // is opened.
        std::string seen;
        readStreamUntil(streams.back().get(), "\"hello\"", seen);
        ASSERT_NE(seen.find("\"hello\""), std::string::npos) << i;
    }
    // One stream too many is closed without a reply, although the request itself is valid.
    EXPECT_EQ(roundTrip(s.port(), get("GET", std::string("/") + kToken + "/events")).raw, "");
    // Idle callers without the token fill the rest; ordinary requests still get their turn.
    std::vector<platform::UniqueFd> idle;
    // Starts at the number of streams already open, so that together they reach kMaxConnections
    // exactly.
    for (int i = WriterRemoteServer::kMaxEventStreams; i < WriterRemoteServer::kMaxConnections;
         ++i)
        idle.push_back(test::openTo(s.port()));
    // The server is full at this point, so an answer means that one of the silent connections had
    // to make room.
    EXPECT_EQ(roundTrip(s.port(), page).statusLine, "HTTP/1.1 200 OK");

    // Another peer that holds its share with the token gets no more, and takes nothing from
    // this one.
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < WriterRemoteServer::kMaxPerPeer; ++i) {
        held.push_back(holdAdmitted(s.port(), "127.0.0.2"));
        // The count includes the event streams, which showed the token too. Waiting after each
        // connection matters, since one not yet admitted could be pushed out by the next.
        waitUntilAdmitted(*s.server, WriterRemoteServer::kMaxEventStreams + i + 1);
    }
    {
        // The inner scope closes this refused socket before the first peer is tried again.
        platform::UniqueFd more = test::openFrom("127.0.0.2", s.port());
        ASSERT_TRUE(platform::writeAll(more.get(), page));
        EXPECT_EQ(test::readUntilClosed(more.get()), "");
    }
    EXPECT_EQ(roundTrip(s.port(), page).statusLine, "HTTP/1.1 200 OK");
    // With every place held by a connection that showed the token, a newcomer is closed.
    std::vector<platform::UniqueFd> more;
    // The event streams already count towards this peer's share, so only the remainder is opened.
    // The total awaited is the other peer's full share plus this peer's own connections so far.
    for (int i = WriterRemoteServer::kMaxEventStreams; i < WriterRemoteServer::kMaxPerPeer; ++i) {
        more.push_back(holdAdmitted(s.port()));
        waitUntilAdmitted(*s.server, WriterRemoteServer::kMaxPerPeer + i + 1);
    }
    EXPECT_EQ(roundTrip(s.port(), page).raw, "");
}

// Mixes page requests and actions while a crowd without the token holds slow connections, and
// requires each of the 100 requests to succeed.
TEST(WriterRemoteServer, ServesTheTokenHolderWhileStrangersDrip)
{
    Server s;
    const std::string T = std::string("/") + kToken;
    const std::string index = pageBytes("index.html");
    testing::internal::CaptureStderr(); // each stranger cut off is logged
    int served = 0;
    {
        // More strangers than the server holds connections, each cut off and back again.
        test::DrippingStrangers strangers(s.port(), WriterRemoteServer::kMaxConnections + 1,
                                          100ms);
        // Without this wait the first requests could find free places and prove nothing.
        strangers.waitUntilAllOpen();
        // Even rounds fetch the page and odd rounds post an action, 50 of each, hence 100 served
        // and 50 emitted.
        for (int i = 0; i < 100; ++i) {
            if (i % 2) {
                const HttpReply reply = roundTrip(
                    s.port(),
                    "POST " + T + "/action HTTP/1.1\r\nContent-Length: 7\r\n\r\n{\"n\":1}");
                served += reply.body == R"({"ok":true})";
            } else {
                served += roundTrip(s.port(), get("GET", T + "/")).body == index;
            }
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(served, 100);
    EXPECT_EQ(s.emitted.take().size(), 50u);
    // The token opens the share to whoever reads it, so it must stay out of the log.
    EXPECT_EQ(log.find(kToken), std::string::npos);
}

// Sends one byte about every 10 ms, so each single read succeeds quickly while the whole request
// overruns its 300 ms limit.
TEST(WriterRemoteServer, CutsAHeadOrBodyThatDripsPastItsDeadline)
{
    Server s({.headDeadline = 300ms, .bodyDeadline = 300ms});
    const std::string T = std::string("/") + kToken;
    struct Case
    {
        // `start` is what goes out at once, and `logged` is the reason expected in the log after
        // the common prefix.
        std::string start;
        std::string logged;
    };
    const Case cases[] = {
        {"GET " + T + "/ HTTP/1.1\r\n", "timed out reading headers"},
        {"POST " + T + "/action HTTP/1.1\r\nContent-Length: 400\r\n\r\n",
         "timed out reading body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        testing::internal::CaptureStderr();
        platform::UniqueFd socket = test::openTo(s.port());
        // Every byte comes well within the read time-out; the whole never does.
        bool cut = !platform::writeAll(socket.get(), c.start);
        // The loop could go on for about 4 seconds, far beyond the limit. The spaces never form
        // the blank line that ends a head, and the 400-byte body would need every one of the 400
        // rounds.
        for (int i = 0; i < 400 && !cut; ++i) {
            std::this_thread::sleep_for(10ms);
            // A readable socket means a close or a reply, and a failed write also counts as cut;
            // the empty reply checked below tells a silent close from an answer.
            pollfd p{socket.get(), POLLIN, 0};
            cut = ::poll(&p, 1, 0) > 0 || !platform::writeAll(socket.get(), " ");
        }
        const std::string reply = test::readUntilClosed(socket.get());
        std::this_thread::sleep_for(100ms);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(cut);
        EXPECT_EQ(reply, "");
        EXPECT_NE(log.find("[writer-remote] request failed: " + c.logged), std::string::npos)
            << log;
    }
    // A body cut short must not be handed on as an action.
    EXPECT_TRUE(s.emitted.take().empty());
}

TEST(WriterRemoteServer, RefusesAPeerThatKeepsGuessingTheToken)
{
    Server s;
    const std::string page = get("GET", std::string("/") + kToken + "/");
    // The last permitted miss still gets its 404; the refusal begins with the connection after it.
    for (int i = 0; i < net::TokenGuessGuard::kMaxMisses; ++i) {
        ASSERT_EQ(roundTrip(s.port(), get("GET", "/guess" + std::to_string(i) + "/")).statusLine,
                  "HTTP/1.1 404 Not Found");
    }
    // The token is right this time, yet the connection closes without a reply, because the peer is
    // judged by its address.
    EXPECT_EQ(roundTrip(s.port(), page).raw, "");
}

TEST(TokenGuessGuard, CountsMissesWithinAMinuteAndRefusesForOne)
{
    using Clock = net::TokenGuessGuard::Clock;
    // Times are passed in and start from a fixed point, so minutes are tested without sleeping.
    const Clock::time_point t0{};
    const std::uint32_t peer = 0xC0A80105; // 192.168.1.5
    const std::uint32_t other = 0xC0A80106;
    {
        // Nineteen misses at seconds 0 to 18 are still tolerated. The twentieth, at 59, lies
        // within a minute of the first and brings the refusal. It holds at 118, 59 seconds later,
        // and ends at 119, after a full 60. The other address is unaffected.
        net::TokenGuessGuard guard;
        for (int i = 0; i < 19; ++i)
            guard.miss(peer, t0 + i * 1s);
        EXPECT_TRUE(guard.admits(peer, t0 + 19s));
        guard.miss(peer, t0 + 59s);
        EXPECT_FALSE(guard.admits(peer, t0 + 59s));
        EXPECT_FALSE(guard.admits(peer, t0 + 118s));
        EXPECT_TRUE(guard.admits(other, t0 + 60s));
        EXPECT_TRUE(guard.admits(peer, t0 + 119s));
    }
    {
        // Misses spread over more than a minute never add up to a refusal.
        net::TokenGuessGuard guard;
        // With one miss every 4 seconds, no minute holds more than 16 of the 40, below the 20 that
        // bring a refusal.
        for (int i = 0; i < 40; ++i)
            guard.miss(peer, t0 + i * 4s);
        EXPECT_TRUE(guard.admits(peer, t0 + 160s));
    }
}

TEST(PrivatePeers, OnlyLoopbackAndTheLocalRangesAreAnswered)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},       {"127.255.0.9", true},    {"10.0.0.1", true},
        {"10.255.255.255", true},  {"172.16.0.1", true},     {"172.31.255.254", true},
        {"172.15.255.255", false}, {"172.32.0.1", false},    {"192.168.0.10", true},
        {"192.169.0.1", false},    {"192.167.255.1", false}, {"169.254.10.20", true},
        {"169.253.1.1", false},    {"8.8.8.8", false},       {"100.64.0.1", false},
        {"0.0.0.0", false},        {"11.0.0.1", false},      {"224.0.0.1", false},
    };
    for (const auto& [text, expected] : cases) {
        in_addr address{};
        ASSERT_EQ(::inet_pton(AF_INET, text, &address), 1);
        EXPECT_EQ(net::isPrivatePeer(ntohl(address.s_addr)), expected) << text;
    }
}

} // namespace
