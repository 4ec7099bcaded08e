// The Python, board and terminal commands against no sidecar and against a fake one that
// records every request line.

#include "app/host.h"
#include "platform/socket.h"
#include "python/commands.h"
#include "sidecar/common.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::app;
using namespace std::chrono_literals;

namespace {

// Runs one command through the host's dispatcher and blocks until its reply arrives, so that a
// test can compare the answer as plain text. It holds a reference, so the host has to outlive it.
struct Caller
{
    Host& host;

    std::string call(const std::string& name, Json args = Json::object())
    {
        // The reply callback owns a share of the promise, so an answer that comes after call() has
        // given up still has somewhere to go. set_value throws on a second use, so a command may
        // reply only once.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        auto reply = std::make_shared<Reply>([promise](bool ok, std::string text) {
            // The prefix keeps a rejected command apart from one that resolves with a failure
            // value such as "false".
            promise->set_value((ok ? "" : "rejected: ") + text);
        });
        host.commands.dispatch({name, std::move(args), QStringLiteral("main"), reply},
                               host.runtime);
        // A command that drops its reply shows up as a mismatch with "<no answer>" after 20 s
        // instead of hanging the test run.
        if (future.wait_for(20s) != std::future_status::ready)
            return "<no answer>";
        return future.get();
    }
};

// Answers each op from a table ({"ok":true} by default); ops in `slow` wait a second first.
class FakeSidecar
{
public:
    FakeSidecar()
    {
        m_listener = std::move(*platform::listenLoopback());
        port = platform::boundPort(m_listener.get());
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept() fail, which ends serve() and lets the
    // join return. Without the join, destroying the running thread object would terminate the
    // program.
    ~FakeSidecar()
    {
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
    }

    std::uint16_t port = 0;
    // Keyed by the op on the wire, such as "board-open", not by the command name "board_open".
    // serve() reads this map and `slow` without the lock, so fill both before the first request.
    std::map<std::string, std::string> answers;
    std::set<std::string> slow;

    // Hands over the recorded lines and leaves the list empty, so a call sees only what arrived
    // since the one before.
    std::vector<std::string> takeLines()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listener.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            // Each connection carries one request and gets its own thread, so an op that sleeps
            // does not hold up the accept of the next one.
            std::thread([this, fd] {
                platform::LineReader reader(fd, 1 << 20);
                std::string line;
                if (reader.next(line) == platform::LineReader::Status::Line) {
                    std::string op;
                    {
                        // The line is recorded before the reply is written, so a caller that has
                        // its answer will find the line in takeLines(). The lock ends with this
                        // block and is not held through the sleep.
                        std::lock_guard lock(m_mutex);
                        m_lines.push_back(line);
                        op = Json::parse(line)["op"];
                    }
                    if (slow.count(op))
                        std::this_thread::sleep_for(1s);
                    const auto it = answers.find(op);
                    platform::writeAll(fd, (it == answers.end() ? R"({"ok":true})" : it->second) +
                                               "\n");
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

const char* const kUnavailable =
    R"({"ok":false,"code":"sidecar-unavailable","message":"Node sidecar is not running"})";

// No Endpoint is put into host.states, so the commands have to answer by themselves, and they
// resolve instead of being rejected. The shape differs by family: the board commands give ok, code
// and message; the run, session, reset and exec commands give success and error; the kills give a
// bare false; python_detect gives a complete result with nothing found.
TEST(PythonCommands, AnswerFixedFailureValuesWithoutASidecar)
{
    Host host;
    ASSERT_TRUE(python::registerArea(host).ok());
    Caller caller{host};
    const std::tuple<const char*, Json, const char*> cases[] = {
        {"board_open", {{"devicePath", "/dev/ttyACM0"}}, kUnavailable},
        {"board_list", Json::object(), kUnavailable},
        {"board_write_file",
         {{"sessionId", "s"}, {"relPath", "a.py"}, {"data", "x"}},
         kUnavailable},
        {"python_run",
         {{"runId", "py_1_1"}, {"code", "1"}},
         R"({"success":false,"error":"sidecar-unavailable"})"},
        {"python_session_write",
         {{"runId", "r"}, {"line", "{}"}},
         R"({"success":false,"error":"sidecar-unavailable"})"},
        {"python_reset", Json::object(), R"({"success":false,"error":"sidecar-unavailable"})"},
        {"terminal_exec",
         {{"commandId", "c"}, {"command", "ls"}},
         R"({"success":false,"error":"sidecar-unavailable"})"},
        {"python_kill", {{"runId", "r"}}, "false"},
        {"terminal_kill", {{"commandId", "c"}}, "false"},
        {"python_detect", Json::object(),
         R"({"found":false,"interpreter":null,"args":[],"version":null,"code":"sidecar-unavailable"})"},
    };
    for (const auto& [name, args, expected] : cases)
        EXPECT_EQ(caller.call(name, args), expected) << name;
    host.runtime.shutdown();
}

// A live endpoint is registered, so the empty record at the end shows that the arguments were
// checked before sending, not that there was nowhere to send them.
TEST(PythonCommands, RejectMissingOrMistypedArgumentsBeforeSending)
{
    FakeSidecar fake;
    Host host;
    host.states.manage(std::make_shared<sidecar::Endpoint>(sidecar::Endpoint{fake.port, "tok"}));
    ASSERT_TRUE(python::registerArea(host).ok());
    Caller caller{host};
    // Some cases lack a required key, others hold a wrong type, such as a number for opts. Leaving
    // out data is rejected for board_write_file, though the next test shows that an explicit null
    // is accepted.
    const std::pair<const char*, Json> cases[] = {
        {"board_open", Json::object()},
        {"board_open", {{"devicePath", "/dev/x"}, {"opts", 3}}},
        {"board_write_file", {{"sessionId", "s"}, {"relPath", "a.py"}}},
        {"python_run", {{"runId", "r"}}},
        {"python_run", {{"runId", "r"}, {"code", "1"}, {"fullDisk", "yes"}}},
        {"python_detect", {{"backend", 1}}},
        {"terminal_kill", Json::object()},
    };
    // rfind from position 0 can match only at the start, so this is a test for the prefix.
    for (const auto& [name, args] : cases)
        EXPECT_EQ(caller.call(name, args).rfind("rejected: invalid args `", 0), 0u) << name;
    EXPECT_TRUE(fake.takeLines().empty());
    host.runtime.shutdown();
}

TEST(PythonCommands, SendThePayloadsWithTheirDefaultsAndPassRepliesThrough)
{
    FakeSidecar fake;
    fake.answers["board-open"] = R"({"ok":false,"code":"port-busy"})";
    fake.answers["python-run"] = R"({"success":true,"interpreter":"/usr/bin/python3"})";
    fake.answers["python-kill"] = "true";
    Host host;
    host.states.manage(std::make_shared<sidecar::Endpoint>(sidecar::Endpoint{fake.port, "tok"}));
    ASSERT_TRUE(python::registerArea(host).ok());
    Caller caller{host};

    // Each case holds the command, its arguments, the exact line on the wire and the reply.
    // Left-out options are filled in: opts becomes {}, and python_run sends cwd and backend as
    // null, inputs as {} and fullDisk as false, even when fullDisk is given as null. Commands
    // without arguments send no payload key, and python_detect adds one only when a backend is
    // given.
    const std::tuple<const char*, Json, const char*, const char*> cases[] = {
        {"board_list", Json::object(), R"({"token":"tok","op":"board-list"})", R"({"ok":true})"},
        {"board_open",
         {{"devicePath", "/dev/ttyACM0"}},
         R"({"token":"tok","op":"board-open","payload":{"devicePath":"/dev/ttyACM0","opts":{}}})",
         R"({"ok":false,"code":"port-busy"})"},
        {"board_repl_exec",
         {{"sessionId", "s1"}, {"code", "pass"}},
         R"({"token":"tok","op":"board-repl-exec","payload":{"sessionId":"s1","code":"pass","opts":{}}})",
         R"({"ok":true})"},
        {"board_repl_exec_stream",
         {{"sessionId", "s1"}, {"code", "x"}, {"opts", {{"a", 1}}}},
         R"({"token":"tok","op":"board-repl-exec-stream","payload":{"sessionId":"s1","code":"x","opts":{"a":1}}})",
         R"({"ok":true})"},
        {"board_write_file",
         {{"sessionId", "s"}, {"relPath", "a.py"}, {"data", nullptr}},
         R"({"token":"tok","op":"board-write-file","payload":{"sessionId":"s","relPath":"a.py","data":null}})",
         R"({"ok":true})"},
        {"board_deploy_file",
         {{"mountPath", "/m"}, {"relPath", "code.py"}, {"data", "t"}},
         R"({"token":"tok","op":"board-deploy-file","payload":{"mountPath":"/m","relPath":"code.py","data":"t"}})",
         R"({"ok":true})"},
        {"board_copy_to_lib",
         {{"sessionId", "s"}, {"srcPath", "/x/y.mpy"}},
         R"({"token":"tok","op":"board-copy-to-lib","payload":{"sessionId":"s","srcPath":"/x/y.mpy"}})",
         R"({"ok":true})"},
        {"python_detect", Json::object(), R"({"token":"tok","op":"python-detect"})",
         R"({"ok":true})"},
        {"python_detect",
         {{"backend", "pyodide"}},
         R"({"token":"tok","op":"python-detect","payload":{"backend":"pyodide"}})",
         R"({"ok":true})"},
        {"python_run",
         {{"runId", "py_1_1"}, {"code", "pass"}, {"fullDisk", nullptr}},
         R"({"token":"tok","op":"python-run","payload":{"runId":"py_1_1","code":"pass","cwd":null,"inputs":{},"backend":null,"fullDisk":false}})",
         R"({"success":true,"interpreter":"/usr/bin/python3"})"},
        {"python_run",
         {{"runId", "pyd_1_2"},
          {"code", "x"},
          {"cwd", "/tmp"},
          {"inputs", {{"argv", {"a"}}}},
          {"backend", "pyodide"},
          {"fullDisk", true}},
         R"({"token":"tok","op":"python-run","payload":{"runId":"pyd_1_2","code":"x","cwd":"/tmp","inputs":{"argv":["a"]},"backend":"pyodide","fullDisk":true}})",
         R"({"success":true,"interpreter":"/usr/bin/python3"})"},
        {"python_kill",
         {{"runId", "r"}},
         R"({"token":"tok","op":"python-kill","payload":{"runId":"r"}})",
         "true"},
        {"python_reset", Json::object(), R"({"token":"tok","op":"python-reset"})",
         R"({"ok":true})"},
        {"terminal_exec",
         {{"commandId", "cmd_1_1"}, {"command", "ls -l"}},
         R"({"token":"tok","op":"terminal-exec","payload":{"commandId":"cmd_1_1","command":"ls -l","cwd":null}})",
         R"({"ok":true})"},
    };
    for (const auto& [name, args, line, answer] : cases) {
        EXPECT_EQ(caller.call(name, args), answer) << name;
        // Comparing with a one-element list also checks that the command sent exactly one request.
        EXPECT_EQ(fake.takeLines(), std::vector<std::string>{line}) << name;
    }
    host.runtime.shutdown();
}

TEST(PythonCommands, MapAFailedRequestToEachCommandsFailureValue)
{
    FakeSidecar fake;
    // These ops answer after 1 s, five times the endpoint's 200 ms, so the request gives up first.
    // call() waits 20 s and still receives the command's own answer.
    fake.slow = {"board-repl-exec-stream", "python-run", "python-kill", "python-detect"};
    Host host;
    // The time-out stands in for the 30 s of a real run that outlives its request.
    host.states.manage(
        std::make_shared<sidecar::Endpoint>(sidecar::Endpoint{fake.port, "tok", 200ms}));
    ASSERT_TRUE(python::registerArea(host).ok());
    Caller caller{host};

    const Json stream = Json::parse(
        caller.call("board_repl_exec_stream", {{"sessionId", "s"}, {"code", "while True: pass"}}));
    EXPECT_EQ(stream["ok"], false);
    EXPECT_EQ(stream["code"], "sidecar-rpc-failed");
    EXPECT_TRUE(stream["message"].is_string() && !stream["message"].get<std::string>().empty());

    // The reason must be the same text as in the board answer, but python_run and python_detect
    // carry it under error instead of message.
    const Json run = Json::parse(caller.call("python_run", {{"runId", "r"}, {"code", "1"}}));
    EXPECT_EQ(run["success"], false);
    EXPECT_EQ(run["error"], stream["message"]);

    // A kill has no room for a reason: a timed-out request gives the same bare false as a missing
    // sidecar.
    EXPECT_EQ(caller.call("python_kill", {{"runId", "r"}}), "false");

    const Json detect = Json::parse(caller.call("python_detect"));
    EXPECT_EQ(detect["found"], false);
    EXPECT_EQ(detect["code"], "sidecar-rpc-failed");
    EXPECT_EQ(detect["error"], stream["message"]);
    EXPECT_EQ(detect["args"], Json::array());
    host.runtime.shutdown();
}

} // namespace
