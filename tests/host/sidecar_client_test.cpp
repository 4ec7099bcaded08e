// Requests over real loopback sockets against a fake peer that answers each connection with a
// canned reply: the request line, replies passed through unchanged, and the failure objects.

#include "platform/socket.h"
#include "sidecar/client.h"

#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::sidecar;

namespace {

// Accepts one connection per reply, records its first line, writes the reply raw and closes.
class FakePeer
{
public:
    explicit FakePeer(std::vector<std::string> replies)
    {
        auto listener = platform::listenLoopback();
        EXPECT_TRUE(listener.ok());
        m_port = platform::boundPort(listener->get());
        m_thread = std::thread([this, fd = std::move(*listener), replies]() mutable {
            for (const std::string& reply : replies) {
                platform::UniqueFd client(::accept(fd.get(), nullptr, nullptr));
                platform::LineReader reader(client.get(), 1 << 20);
                std::string line;
                if (reader.next(line) == platform::LineReader::Status::Line) {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(line + "\n");
                }
                (void)platform::writeAll(client.get(), reply);
            }
        });
    }
    ~FakePeer() { m_thread.join(); }

    Endpoint endpoint() const { return {m_port, "tok"}; }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

Json rpcFailed(const std::string& message)
{
    return Json{{"ok", false}, {"code", "sidecar-rpc-failed"}, {"message", message}};
}

TEST(SidecarClient, PassesRepliesThroughUnchangedOrAnswersTheFailureObject)
{
    const std::string longReply = "\"" + std::string(20000, 'a') + "\"";
    const std::string empty = toJsonText(rpcFailed("empty sidecar response"));
    struct Case
    {
        std::string reply;    // sent as is; without a line feed it ends with the stream
        std::string expected; // the value `call` returns, as compact JSON
    };
    const std::vector<Case> cases = {
        {"true\n", "true"},
        {"[1,2]\r\n", "[1,2]"},
        // Key order, exact 64-bit integers and floats survive.
        {R"({"z":1,"a":18446744073709551615,"n":-9007199254740993,"f":1.5})", ""},
        {R"({"ok":false,"code":"unknown-op"})", ""},
        // A long reply without its line feed is read whole up to the end of the stream.
        {longReply, longReply},
        {"", empty},
        {" \t\r\n", empty},
    };
    std::vector<std::string> replies;
    for (const Case& c : cases)
        replies.push_back(c.reply);
    FakePeer peer(replies);
    for (const Case& c : cases) {
        const std::string expected = c.expected.empty() ? c.reply : c.expected;
        EXPECT_EQ(toJsonText(call(peer.endpoint(), "media-query")), expected) << c.reply;
    }
}

TEST(SidecarClient, ReportsUnparsableRepliesAndMissingSidecars)
{
    FakePeer peer({"not json\n"});
    const Json bad = call(peer.endpoint(), "ping");
    EXPECT_EQ(bad.at("code"), "sidecar-rpc-failed");
    EXPECT_EQ(bad.at("message").get<std::string>().rfind("[json.exception.parse_error", 0), 0u)
        << bad;

    EXPECT_EQ(
        toJsonText(call({0, "tok"}, "ping")),
        R"({"ok":false,"code":"sidecar-unavailable","message":"Node sidecar is not running"})");
    auto noPort = request({0, "tok"}, "ping");
    ASSERT_FALSE(noPort.ok());
    EXPECT_EQ(noPort.error(), "no sidecar port");

    // A port nobody listens on any more.
    std::uint16_t closedPort = 0;
    {
        auto listener = platform::listenLoopback();
        ASSERT_TRUE(listener.ok());
        closedPort = platform::boundPort(listener->get());
    }
    EXPECT_EQ(call({closedPort, "tok"}, "ping"), rpcFailed("connect: Connection refused"));
}

TEST(SidecarClient, SendsOneLineWithTokenFirstThenOpAndPayloadOnlyWhenGiven)
{
    FakePeer peer({"null\n", "null\n"});
    (void)call(peer.endpoint(), "vedaved-start", Json{{"b", 1}, {"a", Json::array()}});
    (void)call(peer.endpoint(), "panel-catalog");
    const std::vector<std::string> expected = {
        R"({"token":"tok","op":"vedaved-start","payload":{"b":1,"a":[]}})",
        R"({"token":"tok","op":"panel-catalog"})",
    };
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(requests[i], expected[i] + "\n");
}

TEST(SidecarClient, PingIsTrueOnlyForAnObjectWithOkTrue)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{\"ok\":true}\n", true},
        {"{\"ok\":false}\n", false},
        {"{\"ok\":\"true\"}\n", false},
        {"true\n", false},
        {"[]\n", false},
        {"", false},
    };
    std::vector<std::string> replies;
    for (const auto& c : cases)
        replies.push_back(c.first);
    FakePeer peer(replies);
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(ping(peer.endpoint()), expected) << reply;
}

} // namespace
