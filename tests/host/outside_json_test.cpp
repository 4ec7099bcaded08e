// JSON from outside never crashes the program: numbers out of range (1e999) and nesting deeper
// than 256 levels are refused as unreadable by every reader, over the real file service, the
// saved window state and a real Duet connection, and each keeps serving afterwards.

#include "app/window_state.h"
#include "core/json.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet_test_support.h"
#include "files/fs_ops.h"
#include "files/sync_server.h"
#include "platform/socket.h"
#include "sidecar/stdout_reader.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sys/socket.h>

using namespace vantrel;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The JSON library's own message, which the readers pass on unchanged, some behind a prefix of
// their own. A library update that rewords it shows up here.
constexpr const char* kOverflow =
    "[json.exception.out_of_range.406] number overflow parsing '1e999'";

// Wraps inner in depth arrays: nested(2, "1") is "[[1]]".
std::string nested(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(OutsideJson, EveryReaderRefusesNumbersOutOfRangeAndDeepNestingWithoutThrowing)
{
    const std::string tooDeep = "nesting deeper than 256 levels";
    struct Case
    {
        std::string text;
        std::string error; // empty: read
    };
    // The limit counts objects and arrays together: an object around nested(255) is 256 levels and
    // is read, around nested(256) it is 257 and is refused. 1e308 still fits a double. In the case
    // with 200 levels the inner text is a string holding one escaped backslash, so the quote after
    // it really closes the string.
    const Case cases[] = {
        {R"({"x":1e999})", kOverflow},
        {R"([0,{"a":[-1e999]}])",
         "[json.exception.out_of_range.406] number overflow parsing '-1e999'"},
        {"1e308", ""},
        {nested(256), ""},
        {nested(257), tooDeep},
        {R"({"a":)" + nested(255) + "}", ""},
        {R"({"a":)" + nested(256) + "}", tooDeep},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]", ""},
        {nested(200, "\"\\\\\"") + "", ""},
        {std::string(1 << 20, '['), tooDeep},
    };
    for (const Case& c : cases) {
        // One case is a megabyte long, so failure messages show only its beginning.
        const std::string shown = c.text.substr(0, 60);
        const StrictParse strict = parseJsonStrict(c.text);
        EXPECT_EQ(strict.error, c.error) << shown;
        const Result<Json> plain = parseJson(c.text);
        // Success is mapped to an empty text, so both readers are held to the same expected
        // column.
        EXPECT_EQ(plain ? std::string() : plain.error(), c.error) << shown;
    }
    // The sidecar's ready line goes through the same reader.
    const auto ready = sidecar::judgeReadyLine(R"({"ok":true,"port":1e999})");
    ASSERT_FALSE(ready.ok());
    EXPECT_EQ(ready.error(), std::string("invalid ready json: ") + kOverflow);
}

// ---- the file service, over its socket ------------------------------------------------------

class OutsideJsonServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The operations are registered before the server starts, so no request can arrive ahead
        // of them.
        auto ops = std::make_shared<files::SyncOps>();
        ASSERT_TRUE(ops->add("get_platform",
                             [](const files::SyncRequest&) {
                                 return Json{{"text", "windows"}};
                             })
                        .ok());
        // An operation that trips over a value of the wrong type, as a JSON library throws.
        ASSERT_TRUE(ops->add("throwing", [](const files::SyncRequest&) -> Json {
                           return Json(5).get<std::string>();
                       }).ok());
        auto server = files::SyncServer::start("vantrel://app", ops);
        ASSERT_TRUE(server.ok()) << server.error();
        // The fixture owns the server, so each test gets a fresh one with its own port and token.
        m_server = std::move(*server);
    }

    // The reply's status line and body.
    std::pair<std::string, std::string> post(const std::string& body)
    {
        auto fd = platform::connectLoopback(m_server->port(), 1000ms);
        EXPECT_TRUE(fd.ok());
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value, so a failed connection has to be handled before fd is dereferenced.
        if (!fd)
            return {};
        // Bounds the wait if the service never answers: recv then fails and the loop below ends
        // with whatever has arrived.
        platform::setReadTimeout(fd->get(), 5000ms);
        platform::writeAll(fd->get(), "POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_server->token() +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        // Reads until the service closes the connection, so the reply's own length is not parsed.
        // If the service kept the connection open, every call would last until the read timeout.
        while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        const auto headEnd = reply.find("\r\n\r\n");
        // A reply without a blank line gives an empty body, and no reply at all gives two empty
        // strings, which match none of the expected answers.
        return {reply.substr(0, reply.find("\r\n")),
                headEnd == std::string::npos ? "" : reply.substr(headEnd + 4)};
    }

    std::unique_ptr<files::SyncServer> m_server;
};

TEST_F(OutsideJsonServer, ANumberOutOfRangeIsA400AndTheServiceGoesOn)
{
    const std::pair<std::string, std::string> ok{"HTTP/1.1 200 OK", R"({"text":"windows"})"};
    const std::pair<std::string, std::string> refused{
        "HTTP/1.1 400 Bad Request",
        toJsonText(Json{{"error", std::string("invalid json: ") + kOverflow}})};
    for (int round = 0; round < 3; ++round) {
        // The bad number stands once after "op" and once before it. Both get the same refusal, so
        // the operation does not run on a request that was read only in part.
        EXPECT_EQ(post(R"({"op":"get_platform","x":1e999})"), refused);
        EXPECT_EQ(post(R"({"x":1e999,"op":"get_platform"})"), refused);
        EXPECT_EQ(post(R"({"op":"get_platform"})"), ok);
    }
}

TEST_F(OutsideJsonServer, NestingIsReadTo256LevelsAndRefusedBeyondBeforeAnythingIsBuilt)
{
    const std::string refused = R"({"error":"invalid json: nesting deeper than 256 levels"})";
    // The request object is the first level.
    EXPECT_EQ(post(R"({"op":"get_platform","x":)" + nested(255) + "}").second,
              R"({"text":"windows"})");
    // One level for the object and 256 for the arrays make 257, one too many; the request before
    // it came to exactly 256.
    EXPECT_EQ(post(R"({"op":"get_platform","x":)" + nested(256) + "}").second, refused);
    EXPECT_EQ(post(R"({"op":"get_platform","x":")" + nested(300) + R"("})").second,
              R"({"text":"windows"})")
        << "brackets in a string do not nest";
    // A megabyte of brackets, unclosed: refused on its nesting, not read as a document (the
    // document reader would report the missing end instead).
    const auto deep = post(std::string(1 << 20, '['));
    EXPECT_EQ(deep.first, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(deep.second, refused);
    // The service still answers after the megabyte request.
    EXPECT_EQ(post(R"({"op":"get_platform"})").second, R"({"text":"windows"})");
}

TEST_F(OutsideJsonServer, AnOperationThatThrowsIsA500AndTheRequestThreadGoesOn)
{
    // An exception that escaped a thread's function would end the whole process. It has to be
    // caught within the request and turned into a 500 carrying its message, and the ordinary
    // request in each round shows that the service still runs.
    for (int round = 0; round < 3; ++round) {
        const auto thrown = post(R"({"op":"throwing"})");
        EXPECT_EQ(thrown.first, "HTTP/1.1 500 Internal Server Error");
        EXPECT_THAT(thrown.second, HasSubstr("type must be string, but is number"));
        EXPECT_EQ(post(R"({"op":"get_platform"})").second, R"({"text":"windows"})");
    }
}

// ---- the saved window state -----------------------------------------------------------------

TEST(OutsideJson, AWindowStateHoldingANumberOutOfRangeGivesTheDefaultGeometry)
{
    const fs::path dir = fs::temp_directory_path() / "vantrel-outside-json-window";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The bounds at 10,10 with 800 by 600 lie well inside this monitor, so their loss in the
    // second text comes from the unreadable number and not from a window off the screen.
    const std::vector<app::window_state::Rect> monitors{{0, 0, 1920, 1080}};
    for (
        const char* text :
        {R"({"bounds":{"x":1e999,"y":10,"width":800,"height":600},"maximized":true,"fullscreen":false})",
         R"({"bounds":{"x":10,"y":10,"width":800,"height":600},"maximized":true,"fullscreen":false,"z":-1e999})",
         "1e999"}) {
        // The unnamed stream closes at the end of this statement, so restore reads the finished
        // file. Opening it again in the next round replaces the earlier text.
        std::ofstream(dir / app::window_state::kFileName) << text;
        EXPECT_FALSE(app::window_state::parse(text).ok()) << text;
        const auto restored = app::window_state::restore(dir, monitors);
        EXPECT_FALSE(restored.bounds.has_value()) << text;
        // The first two texts say "maximized":true, yet the default comes back: a file with one
        // bad number is dropped whole, even when that number belongs to a field of no interest
        // such as "z".
        EXPECT_FALSE(restored.maximized) << text;
    }
    fs::remove_all(dir);
}

// Both texts name "/tmp" before the unreadable part. Keeping what was read so far would grant that
// path, so the list has to stay empty.
TEST(OutsideJson, AGrantsFileHoldingANumberOutOfRangeOrUnclosedNestingIsIgnored)
{
    const fs::path dir = fs::temp_directory_path() / "vantrel-outside-json-grants";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / files::AllowedRoots::kGrantsFileName;
    for (const std::string& text :
         {std::string(R"({"version":1,"paths":["/tmp"],"n":1e999})"),
          R"({"version":1,"paths":["/tmp",)" + std::string(1 << 20, '[')}) {
        std::ofstream(file, std::ios::trunc) << text;
        // The grants are read when the object is constructed, hence a new one for each text.
        const files::AllowedRoots roots({dir}, file);
        EXPECT_TRUE(roots.grants().empty()) << text.substr(0, 60);
    }
    fs::remove_all(dir);
}

// ---- Duet, over a real QUIC connection ------------------------------------------------------

using namespace vantrel::duet;
using namespace vantrel::duet::test_support;

TEST(OutsideJson, AHelloWithANumberOutOfRangeIsRefusedAndTheNextPeerPairs)
{
    // Each seed gives an endpoint its own configuration, and port 0 lets the system choose a free
    // port. The lambda returns a value and so cannot use ASSERT; it returns nullptr on failure and
    // the check after the three calls stops the test.
    auto bind = [](std::uint8_t seed) {
        auto endpoint =
            bindQuicEndpoint({testConfig(seed), IpAddr(asio::ip::address_v4::loopback(), 0)});
        EXPECT_TRUE(endpoint.ok()) << endpoint.error();
        return endpoint ? *endpoint : nullptr;
    };
    auto acceptor = bind(1);
    auto hostile = bind(2);
    auto honest = bind(3);
    ASSERT_TRUE(acceptor && hostile && honest);

    // The accepting side, as an accepting endpoint runs: every connection gets the hello
    // exchange; a failed one is dropped and the next is taken; the paired one is kept.
    std::shared_ptr<Connection> paired;
    // Held outside the task so that the paired connection and its control stream outlive the loop.
    // As locals of one iteration they would be released while the dialling side may still be
    // reading the answer.
    std::optional<BiStream> pairedControl;
    // Takes exactly two connections, one for each peer, and records one outcome for each. The task
    // uses the test's locals by reference, and accepting.get() near the end waits for it.
    auto accepting = runAsync([&] {
        std::vector<std::string> outcomes;
        for (int i = 0; i < 2; ++i) {
            auto incoming = acceptor->accept();
            // No further connection to accept ends the task early with fewer outcomes, which the
            // size check at the end reports.
            if (!incoming)
                return outcomes;
            auto conn = (*incoming)->accept();
            if (!conn) {
                outcomes.push_back(conn.error());
                continue;
            }
            auto control = (*conn)->acceptBi();
            if (!control) {
                outcomes.push_back(control.error());
                continue;
            }
            auto hello = exchangeHelloAccepting(
                *control, makeHello(acceptor->id(), "Ace", "8.6.8"), (*conn)->remoteId());
            outcomes.push_back(hello ? "paired with " + hello->displayName : hello.error());
            // After a refused hello nothing is stored, so conn and control are released as the
            // iteration ends and the loop goes on to the next peer.
            if (hello) {
                paired = *conn;
                pairedControl = std::move(*control);
            }
        }
        return outcomes;
    });

    {
        auto conn = hostile->connect(acceptor->address(), kAlpn);
        ASSERT_TRUE(conn.ok()) << conn.error();
        auto control = (*conn)->openBi();
        ASSERT_TRUE(control.ok()) << control.error();
        // Written by hand to put 1e999 into the frame. The endpoint id is the peer's real one,
        // which leaves the number as the reason for the refusal.
        const std::string body =
            R"({"type":"hello","endpoint_id":")" + endpointIdText(hostile->id()) +
            R"(","display_name":"Mal","revision":1e999,"app_version":"8.6.8"})";
        const auto n = static_cast<std::uint32_t>(body.size());
        // The frame starts with its length in four bytes, highest first; each conversion to char
        // keeps the low byte. A body of 300 bytes gives 0, 0, 1, 44.
        const std::string prefix{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        ASSERT_TRUE(control->send->writeAll(prefix + body).ok());
        // The acceptor answers nothing and lets the connection go.
        auto answer = readFrame(*control->recv, kControlLimit);
        // A read error and an end without a frame both count as no answer; only a complete frame
        // fails. Waiting here also makes sure the first connection is dealt with before the second
        // peer dials, which fixes the order of the outcomes.
        EXPECT_FALSE(answer.ok() && *answer) << "a Hello came back";
    }

    auto conn = honest->connect(acceptor->address(), kAlpn);
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto control = (*conn)->openBi();
    ASSERT_TRUE(control.ok()) << control.error();
    // Each side learns the other's name: the dialling peer reads "Ace" and the accepting one
    // records "Dee".
    auto hello = exchangeHelloDialling(*control, makeHello(honest->id(), "Dee", "8.6.8"),
                                       (*conn)->remoteId());
    ASSERT_TRUE(hello.ok()) << hello.error();
    EXPECT_EQ(hello->displayName, "Ace");

    const auto outcomes = accepting.get();
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(outcomes.size(), 2u);
    // The frame reader reports the same overflow behind its own prefix and without the library's
    // bracketed identifier, so kOverflow does not fit here.
    EXPECT_EQ(outcomes[0], "decode frame: number overflow parsing '1e999'");
    EXPECT_EQ(outcomes[1], "paired with Dee");
}

} // namespace
