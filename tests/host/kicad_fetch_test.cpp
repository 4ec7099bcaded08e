// The KiCad model fetch against a scripted HTTPS stand-in on 127.0.0.1 (a node script with a
// throw-away CA): target choice and the allow-list, statuses, redirects, the body limit, the
// time-out, the headers sent and certificate checks, through the real command registry.

#include "app/commands.h"
#include "app/runtime.h"
#include "circuits/area.h"
#include "circuits/kicad_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kRaw = "https://raw.code.test/kicad-spice-library/KiCad-Spice-Library/master/";

// The node stand-in, running for the whole suite.
class FakeServer
{
public:
    FakeServer()
    {
        m_dir = fs::temp_directory_path() / ("kicad-fetch-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        const std::string script = std::string(VANTREL_TEST_FIXTURES) + "/../support/kicad-fake-server.js";
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string dir = m_dir.string();
        std::string node = "node";
        char* argv[] = {node.data(), const_cast<char*>(script.c_str()), dir.data(), nullptr};
        if (posix_spawnp(&m_pid, "node", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        auto json = parseJson(line);
        if (json && json->is_object()) {
            m_port = (*json)["port"].get<int>();
            m_caFile = (*json)["caFile"].get<std::string>();
        }
    }
    ~FakeServer()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    int port() const { return m_port; }
    const std::string& caFile() const { return m_caFile; }

    // Every request seen so far, one JSON object each.
    std::vector<Json> requests() const
    {
        std::vector<Json> out;
        std::ifstream in(m_dir / "requests.log");
        for (std::string line; std::getline(in, line);) {
            if (auto json = parseJson(line))
                out.push_back(*json);
        }
        return out;
    }
    void clearRequests() const
    {
        std::error_code ec;
        fs::remove(m_dir / "requests.log", ec);
    }

    circuits::KicadEndpoints endpoints(bool trusted = true) const
    {
        circuits::KicadEndpoints e;
        e.rawHost = "raw.code.test";
        e.apiHost = "api.code.test";
        e.connectTo = "127.0.0.1:" + std::to_string(m_port);
        if (trusted)
            e.caFile = m_caFile;
        return e;
    }

private:
    fs::path m_dir;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::string m_caFile;
};

FakeServer& server()
{
    static FakeServer instance;
    return instance;
}

// One service and command registry; `call` answers the reply (or the rejection) as JSON.
class Fetcher
{
public:
    explicit Fetcher(circuits::KicadEndpoints endpoints, std::chrono::milliseconds timeout = 30s)
    {
        auto started = circuits::KicadFetch::start(std::move(endpoints), timeout);
        if (!started)
            throw std::runtime_error(started.error());
        m_service = *started;
        EXPECT_TRUE(circuits::addKicadFetchCommand(m_commands, m_service).ok());
    }
    ~Fetcher()
    {
        m_service->stop();
        m_runtime.shutdown();
    }

    Json call(Json args)
    {
        auto answer = std::make_shared<std::promise<Json>>();
        auto reply = std::make_shared<app::Reply>([answer](bool ok, std::string text) {
            answer->set_value(ok ? *parseJson(text) : Json{{"rejected", text}});
        });
        auto future = answer->get_future();
        m_commands.dispatch(app::Call{"kicad_fetch", std::move(args), QStringLiteral("main"), reply},
                            m_runtime);
        if (future.wait_for(40s) != std::future_status::ready)
            return Json{{"rejected", "no answer"}};
        return future.get();
    }

private:
    app::Runtime m_runtime{2, 1};
    app::CommandRegistry m_commands;
    std::shared_ptr<circuits::KicadFetch> m_service;
};

struct TargetCase
{
    const char* name;
    Json args;
    std::string error; // empty: allowed, answered by the stand-in
};

class KicadTargets : public testing::TestWithParam<TargetCase>
{
};

TEST_P(KicadTargets, AnswerWithTheirTexts)
{
    ASSERT_GT(server().port(), 0);
    Fetcher fetcher(server().endpoints());
    const Json reply = fetcher.call(GetParam().args);
    if (GetParam().error.empty()) {
        EXPECT_EQ(reply["status"], 200) << reply.dump();
        EXPECT_EQ(reply["ok"], true);
        EXPECT_TRUE(reply["error"].is_null());
        return;
    }
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["status"], 0);
    EXPECT_EQ(reply["text"], "");
    EXPECT_EQ(reply["error"], GetParam().error);
}

const std::string kApi = "https://api.code.test/repos/kicad-spice-library/KiCad-Spice-Library";

INSTANTIATE_TEST_SUITE_P(
    Table, KicadTargets,
    testing::Values(
        TargetCase{"Empty", Json::object(), "url or relPath is required"},
        TargetCase{"Blanks", Json{{"url", "   "}, {"relPath", ""}}, "url or relPath is required"},
        TargetCase{"OnlySlash", Json{{"relPath", "/"}}, "path is required"},
        TargetCase{"EmptySegment", Json{{"relPath", "a//b"}}, "invalid path"},
        TargetCase{"Dot", Json{{"relPath", "./a"}}, "invalid path"},
        TargetCase{"DotDot", Json{{"relPath", "a/../b"}}, "invalid path"},
        TargetCase{"Backslashes", Json{{"relPath", "\\Diodes\\x.lib"}}, ""},
        TargetCase{"Http", Json{{"url", "http://raw.code.test/kicad-spice-library/KiCad-Spice-Library/master/a"}}, "url not allowed"},
        TargetCase{"Credentials", Json{{"url", "https://u:p@raw.code.test/kicad-spice-library/KiCad-Spice-Library/master/a"}}, "url not allowed"},
        TargetCase{"Port8443", Json{{"url", "https://raw.code.test:8443/kicad-spice-library/KiCad-Spice-Library/master/a"}}, "url not allowed"},
        TargetCase{"OtherHost", Json{{"url", "https://example.test/kicad-spice-library/KiCad-Spice-Library/master/a"}}, "url not allowed"},
        TargetCase{"ForkPath", Json{{"url", kApi + "-fork"}}, "url not allowed"},
        TargetCase{"EncodedDots", Json{{"url", kRaw + "%2e%2e/%2E%2E/other"}}, "url not allowed"},
        TargetCase{"OtherRepoOnRaw", Json{{"url", "https://raw.code.test/other/repo/master/a"}}, "url not allowed"},
        TargetCase{"NotAUrl", Json{{"url", "not a url"}}, "invalid url"},
        TargetCase{"TreeOnApi", Json{{"url", kApi + "/git/trees/master?recursive=1"}}, ""},
        TargetCase{"Port443", Json{{"url", "https://raw.code.test:443/kicad-spice-library/KiCad-Spice-Library/master/Diodes/x.lib"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KicadFetch, ApiPathWithoutTrailingSlashIsAllowed)
{
    const auto e = server().endpoints();
    EXPECT_TRUE(circuits::isAllowedUrl(e, kApi));
    EXPECT_TRUE(circuits::isAllowedUrl(e, kApi + "/"));
    EXPECT_FALSE(circuits::isAllowedUrl(e, kApi + "x"));
}

TEST(KicadFetch, ArgumentsOfAnotherTypeAreRejected)
{
    Fetcher fetcher(server().endpoints());
    EXPECT_TRUE(fetcher.call(Json{{"url", 5}}).contains("rejected"));
    EXPECT_TRUE(fetcher.call(Json{{"relPath", Json::array()}}).contains("rejected"));
}

TEST(KicadFetch, RepliesStatusesAndBodies)
{
    ASSERT_GT(server().port(), 0);
    Fetcher fetcher(server().endpoints());
    server().clearRequests();

    Json ok = fetcher.call(Json{{"relPath", "\\Diodes\\x.lib"}});
    EXPECT_EQ(ok, (Json{{"ok", true}, {"text", ".model DX D(Is=1e-14)\n"}, {"status", 200},
                        {"error", nullptr}}));
    auto seen = server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["url"], "/kicad-spice-library/KiCad-Spice-Library/master/Diodes/x.lib");
    EXPECT_EQ(seen[0]["host"], "raw.code.test");
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "Vantrel/7.0 (KiCad-Spice-Library fetch)");
    EXPECT_EQ(seen[0]["headers"]["accept"], "text/plain");

    server().clearRequests();
    fetcher.call(Json{{"url", kApi + "/git/trees/master?recursive=1"}});
    seen = server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["host"], "api.code.test");
    EXPECT_EQ(seen[0]["headers"]["accept"], "application/vnd.github+json");

    EXPECT_EQ(fetcher.call(Json{{"relPath", "missing.lib"}}),
              (Json{{"ok", false}, {"text", "404: Not Found"}, {"status", 404},
                    {"error", "http 404"}}));

    server().clearRequests();
    EXPECT_EQ(fetcher.call(Json{{"relPath", "moved.lib"}}),
              (Json{{"ok", false}, {"text", "moved away"}, {"status", 302}, {"error", "http 302"}}));
    EXPECT_EQ(server().requests().size(), 1u);

    const Json bad = fetcher.call(Json{{"relPath", "latin1.lib"}});
    EXPECT_EQ(bad["text"], "a\xEF\xBF\xBD" "b");
}

TEST(KicadFetch, BodyLimitHoldsWithAndWithoutLength)
{
    ASSERT_GT(server().port(), 0);
    Fetcher fetcher(server().endpoints());
    const Json exact = fetcher.call(Json{{"relPath", "exact.bin"}});
    EXPECT_EQ(exact["ok"], true);
    EXPECT_EQ(exact["text"].get<std::string>().size(), circuits::kKicadMaxBody);
    const Json tooLarge = {{"ok", false}, {"text", ""}, {"status", 200}, {"error", "body too large"}};
    EXPECT_EQ(fetcher.call(Json{{"relPath", "over.bin"}}), tooLarge);
    EXPECT_EQ(fetcher.call(Json{{"relPath", "over-chunked.bin"}}), tooLarge);
}

TEST(KicadFetch, StalledReplyTimesOut)
{
    ASSERT_GT(server().port(), 0);
    Fetcher fetcher(server().endpoints(), 1s);
    EXPECT_EQ(fetcher.call(Json{{"relPath", "stall.lib"}}),
              (Json{{"ok", false}, {"text", ""}, {"status", 0}, {"error", "Request timed out"}}));
}

TEST(KicadFetch, UntrustedCertificateFails)
{
    ASSERT_GT(server().port(), 0);
    Fetcher fetcher(server().endpoints(false));
    const Json reply = fetcher.call(Json{{"relPath", "Diodes/x.lib"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["status"], 0);
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
}

TEST(KicadFetch, SettingsKeepOnlyLoopbackConnectTo)
{
    using circuits::loopbackConnectTo;
    EXPECT_EQ(loopbackConnectTo("127.0.0.1:8443"), "127.0.0.1:8443");
    EXPECT_EQ(loopbackConnectTo("[::1]:443"), "[::1]:443");
    for (const char* bad : {"10.0.0.1:443", "example.test:443", "127.0.0.1", "127.0.0.1:0",
                            "127.0.0.1:70000", "127.1:443", ""})
        EXPECT_FALSE(loopbackConnectTo(bad)) << bad;

    const fs::path file = fs::temp_directory_path() / "kicad-fetch-settings.json";
    std::ofstream(file) << R"({"rawHost":"Raw.Code.Test","connectTo":"192.168.1.2:443","caFile":"/x/ca.pem"})";
    const auto loaded = circuits::loadEndpoints(file);
    fs::remove(file);
    EXPECT_EQ(loaded.endpoints.rawHost, "raw.code.test");
    EXPECT_EQ(loaded.endpoints.apiHost, "api.github.com");
    EXPECT_FALSE(loaded.endpoints.connectTo);
    EXPECT_EQ(loaded.endpoints.caFile, "/x/ca.pem");
    EXPECT_FALSE(loaded.warning.empty());
}

} // namespace
