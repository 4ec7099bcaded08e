// The Vedaved and panel commands against no sidecar and against a fake one on a real socket.

#include "app/host.h"
#include "platform/socket.h"
#include "sidecar/commands.h"
#include "sidecar/common.h"
#include "sidecar/events.h"
#include "sidecar/sidecar.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::app;
using namespace std::chrono_literals;

namespace {

// Sends the sidecar area's commands through a `Host`, first with no endpoint in its states and
// then with one that leads to a socket served by this process. `Caller` turns a reply into a
// future, so a test can leave one command running while it sends another. `FakeSidecar` notes the
// request lines and answers by op. The second test shares its `SuppressHighRate` with the host and
// reads it between commands to see how stop and start change it.
const QString kMain = QStringLiteral("main");

// Calls a command as the channel does and waits for its one answer.
struct Caller
{
    Host& host;

    // Returns at once; the promise lives on in the reply callback. A second reply to the same
    // command would throw, since a promise can be set once. A failure is marked with the prefix
    // `rejected: `.
    std::future<std::string> start(const std::string& name, Json args = Json::object())
    {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        auto reply = std::make_shared<Reply>([promise](bool ok, std::string text) {
            promise->set_value((ok ? "" : "rejected: ") + text);
        });
        host.commands.dispatch({name, std::move(args), kMain, reply}, host.runtime);
        return future;
    }
    // Blocks without running an event loop, so it suits commands whose reply does not depend on
    // one. Ten seconds leaves room for the two that a stop takes.
    std::string call(const std::string& name, Json args = Json::object())
    {
        auto answer = start(name, std::move(args));
        if (answer.wait_for(10s) != std::future_status::ready)
            return "<no answer>";
        return answer.get();
    }
};

TEST(SidecarCommands, AnswerIdleFallbacksWithoutASidecar)
{
    Host host;
    ASSERT_TRUE(sidecar::registerArea(host).ok());
    Caller caller{host};
    // Whole texts are compared, key order included. Status and the plugin queries keep their usual
    // shape when idle, while stop and the catalog answer with the failure object. A missing key is
    // rejected whether or not there is a sidecar.
    const std::pair<const char*, const char*> cases[] = {
        {"sidecar_ping", "false"},
        {"vedaved_status",
         R"({"state":"idle","startedAt":null,"graphId":null,"nodeCount":0,"phoneState":null,"code":"sidecar-unavailable"})"},
        {"vedaved_plugin_list",
         R"({"plugins":[],"faults":[{"source":"sidecar","code":"sidecar-unavailable","packageDir":"","message":"Node sidecar is not running"}],"lastUpdatedAt":null})"},
        {"vedaved_plugin_manifests", R"({"manifests":[],"lastUpdatedAt":null,"code":"sidecar-unavailable"})"},
        {"vedaved_stop", R"({"ok":false,"code":"sidecar-unavailable","message":"Node sidecar is not running"})"},
        {"panel_catalog", R"({"ok":false,"code":"sidecar-unavailable","message":"Node sidecar is not running"})"},
        {"vedaved_smoke_finish", "rejected: invalid args `kind` for command `vedaved_smoke_finish`: "
                                 "command vedaved_smoke_finish missing required key kind"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(caller.call(name), expected) << name;
    EXPECT_EQ(caller.call("vedaved_smoke_finish", {{"kind", "ipc"}, {"json", "{}"}, {"ok", true}}),
              "null") << "outside a smoke run it does nothing";
    EXPECT_EQ(caller.call("panel_subscribe", {{"channel", "a"}}),
              "rejected: invalid args `maxHz` for command `panel_subscribe`: command panel_subscribe "
              "missing required key maxHz");
}

// Records every request line and answers by op; `vedaved-stop` takes its time.
class FakeSidecar
{
public:
    FakeSidecar()
    {
        m_listener = std::move(*platform::listenLoopback());
        // The port is known before the thread starts, so the test can build its `Endpoint` right
        // after construction.
        port = platform::boundPort(m_listener.get());
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept fail, which ends `serve` so the join can
    // return. Connection threads are detached and use this object until they have answered, so a
    // test must collect its answers before the fake goes away.
    ~FakeSidecar()
    {
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
    }

    std::uint16_t port = 0;
    // The string "true", not the boolean, which is what the start check needs. Connection threads
    // read it without the lock, so change it only while no start is under way.
    std::string startReply = R"({"ok":"true"})";

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listener.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            // A thread per connection lets a status request be answered while the stop is still
            // asleep.
            std::thread([this, fd] {
                platform::LineReader reader(fd, 1 << 20);
                std::string line;
                if (reader.next(line) == platform::LineReader::Status::Line) {
                    {
                        // Recorded before the answer is written, so a caller that has its answer
                        // also finds its line in `lines`.
                        std::lock_guard lock(m_mutex);
                        m_lines.push_back(line + "\n");
                    }
                    const Json request = Json::parse(line);
                    const std::string op = request["op"];
                    std::string answer = R"({"ok":true})";
                    // Long enough to look in after 200 ms and find the stop still waiting, and
                    // well inside the ten second limit.
                    if (op == "vedaved-stop")
                        std::this_thread::sleep_for(2s);
                    if (op == "vedaved-start")
                        answer = startReply;
                    if (op == "vedaved-status")
                        answer = R"({"state":"running","startedAt":1,"graphId":"g","nodeCount":2,"phoneState":null})";
                    platform::writeAll(fd, answer + "\n");
                }
                ::close(fd);
            }).detach();
        }
    }

    platform::UniqueFd m_listener;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(SidecarCommands, ForwardRequestsAndSteerTheHighRateSuppression)
{
    FakeSidecar fake;
    Host host;
    host.states.manage(std::make_shared<sidecar::Endpoint>(sidecar::Endpoint{fake.port, "tok"}));
    auto suppress = std::make_shared<sidecar::SuppressHighRate>();
    host.states.manage(suppress);
    ASSERT_TRUE(sidecar::registerArea(host).ok());
    Caller caller{host};

    EXPECT_EQ(caller.call("panel_catalog"), R"({"ok":true})");
    EXPECT_EQ(caller.call("panel_catalog", {{"payload", {{"graphSpec", {{"a", 1}}}}}}), R"({"ok":true})");
    EXPECT_EQ(caller.call("panel_subscribe", {{"channel", "lvl"}, {"maxHz", 30}}), R"({"ok":true})");
    // The `payload` argument goes out as the request's own payload, without a second wrapper, and
    // is left out when not given. The integer 30 leaves as 30.0 because the rate is handled as a
    // floating point number.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{
                                "{\"token\":\"tok\",\"op\":\"panel-catalog\"}\n",
                                "{\"token\":\"tok\",\"op\":\"panel-catalog\",\"payload\":{\"graphSpec\":{\"a\":1}}}\n",
                                "{\"token\":\"tok\",\"op\":\"panel-subscribe\",\"payload\":{\"channel\":\"lvl\",\"maxHz\":30.0}}\n",
                            }));

    // A stop holds the suppression while its slow request runs; other commands still answer.
    auto stop = caller.start("vedaved_stop");
    // Time for the stop to get under way on its own thread, since `start` does not wait for it.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(suppress->get());
    EXPECT_EQ(caller.call("vedaved_status"),
              R"({"state":"running","startedAt":1,"graphId":"g","nodeCount":2,"phoneState":null})");
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout) << "the stop is still waiting";
    ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stop.get(), R"({"ok":true})");
    EXPECT_FALSE(suppress->get());

    // Only a start whose `ok` is the boolean true lifts a suppression.
    suppress->set(true);
    // The reply still reaches the caller unchanged; it just does not count as a successful start.
    EXPECT_EQ(caller.call("vedaved_start", {{"graphSpec", {{"nodes", Json::array()}}}}), R"({"ok":"true"})");
    EXPECT_TRUE(suppress->get());
    fake.startReply = R"({"ok":true,"graphId":"g","nodeCount":0})";
    EXPECT_EQ(caller.call("vedaved_start", {{"graphSpec", Json::object()}}), fake.startReply);
    EXPECT_FALSE(suppress->get());
    host.runtime.shutdown();
}

} // namespace
