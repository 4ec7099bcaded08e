// The supervisor against fake sidecars (tests/fixtures/sidecar/fake_sidecar.js) and against
// our real one: the ready-line verdicts, the ping window, the echo of later output, the launch
// contract and the stop sequence.

#include "core/json.h"
#include "sidecar/client.h"
#include "sidecar/process.h"
#include "sidecar_test_support.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::sidecar;
namespace support = vantrel::sidecar::test_support;
using support::LogRecorder;

namespace {

const fs::path kFixtures = VANTREL_TEST_FIXTURES;

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not yet waited for still exists, so for our own children this also proves that they were
// reaped. The check on `pid` matters because 0 and negative values address process groups; a
// refusal for lack of permission means the process is there.
bool processGone(long pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// One fake run: a fresh folder holding the case, the fake's records, and its root folder.
struct FakeRun
{
    fs::path dir;
    LogRecorder log;

    // `freshDir` empties the folder before the case is written, so no record of an earlier run can
    // be read as this one's.
    FakeRun(const std::string& name, const Json& spec) : dir(support::freshDir(name))
    {
        fs::create_directories(dir / "root");
        support::writeText(dir / "case.json", toJsonText(spec));
    }
    // In the tests the launched process is declared after its `FakeRun`, so it is destroyed first,
    // while the folder and the recorder behind its sink still exist.
    ~FakeRun() { fs::remove_all(dir); }

    // Node is given by bare name, so the tests need one that can be found that way. The last two
    // values are the root folder, which becomes the working folder, and the app data folder.
    LaunchPlan plan() const
    {
        return {"node", kFixtures / "sidecar" / "fake_sidecar.js", dir / "root", dir};
    }
    // An absent record reads as empty text, which makes the parse throw: a fake that never started
    // fails the test here.
    Json launchRecord() const { return Json::parse(support::readText(dir / "launch.json")); }
    std::string requests() const { return support::readText(dir / "requests.log"); }
};

struct ReadyCase
{
    const char* name;
    Json spec;
    std::string expected; // the whole diagnostic line, or its start when `prefixOnly`
    bool prefixOnly = false;
};

// GoogleTest finds this by overload and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const ReadyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadyLineVerdicts : public ::testing::TestWithParam<ReadyCase>
{
};

TEST_P(ReadyLineVerdicts, FailWithTheExactReasonAndKillTheChild)
{
    const ReadyCase& c = GetParam();
    FakeRun run(c.name, c.spec);
    auto launched = SidecarProcess::launch(run.plan(), run.log.sink());
    // The message is evaluated only when the assertion fails, that is when a process was launched,
    // so reading its endpoint is valid there.
    ASSERT_FALSE(launched.ok()) << "a sidecar started on port " << (*launched)->endpoint().port;
    if (c.prefixOnly)
        EXPECT_EQ(launched.error().substr(0, c.expected.size()), c.expected) << launched.error();
    else
        EXPECT_EQ(launched.error(), c.expected);
    // The pid comes from the fake's own record, since a failed launch hands back no process to
    // ask.
    EXPECT_TRUE(processGone(run.launchRecord().at("pid").get<long>()));
}

const std::string kFailed = "sidecar: ready line failed: ";

// Builds a case in which the fake prints `line` as its ready line. The text is carried as a
// string, so it may be malformed or blank.
Json readyLine(const char* line)
{
    return Json{{"ready", line}};
}

// The first output line decides, so a warning printed ahead of the ready line is already a
// failure. A port must fit 16 bits: 70000 is above 65535 and is rejected while parsing, whereas 0
// parses and is refused afterwards. A null port counts as missing, and surrounding blanks are
// trimmed before the line is judged or quoted. The names serve as folder names and as test names,
// for which GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sidecar, ReadyLineVerdicts,
    ::testing::Values(
        ReadyCase{"warning", Json{{"before", {"(node:1) Warning: something is deprecated"}}},
                  kFailed + "invalid ready json: [json.exception.parse_error.101]", true},
        ReadyCase{"port0", readyLine(R"({"ok":true,"port":0})"),
                  kFailed + "ready port is 0 (still running)"},
        ReadyCase{"port70000", readyLine(R"({"ok":true,"port":70000})"),
                  kFailed + "invalid ready json: invalid value: integer `70000`, expected u16 "
                            "(still running)"},
        ReadyCase{"noport", readyLine(R"({"ok":true})"),
                  kFailed + "ready line missing port (still running)"},
        ReadyCase{"nullport", readyLine(R"({"ok":true,"port":null})"),
                  kFailed + "ready line missing port (still running)"},
        ReadyCase{"notok", readyLine(R"(  {"ok":false,"error":"no listen"}  )"),
                  kFailed +
                      R"(ready ok != true: {"ok":false,"error":"no listen"} (still running))"},
        ReadyCase{"stringport", readyLine(R"({"ok":true,"port":"80"})"),
                  kFailed + "invalid ready json: invalid type: string \"80\", expected u16 "
                            "(still running)"},
        ReadyCase{"empty", readyLine("   "), kFailed + "empty ready line (still running)"},
        ReadyCase{"late", Json{{"readyDelayMs", 2200}},
                  kFailed + "ready line timed out (still running)"},
        // The exit status may not be collected yet when the closed pipe is seen.
        ReadyCase{"exits", Json{{"exitCode", 3}}, kFailed + "stdout closed before ready line (",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake turns pings away for its first 1500 ms, so the launch succeeds only if the supervisor
// keeps trying after a refusal.
TEST(SidecarProcess, AcceptsLatePingsAndPassesTheTokenOnlyThroughTheEnvironment)
{
    FakeRun run("contract", {{"refusePingsMs", 1500}});
    auto launched = SidecarProcess::launch(run.plan(), run.log.sink());
    ASSERT_TRUE(launched.ok()) << launched.error();
    SidecarProcess& process = **launched;
    EXPECT_GT(process.endpoint().port, 0);
    EXPECT_EQ(process.endpoint().token.size(), 32u);

    const Json launch = run.launchRecord();
    const fs::path script = kFixtures / "sidecar" / "fake_sidecar.js";
    // Port 0 lets the system pick a free port; the ready line then reports the real one, which is
    // why the endpoint's port must be above 0.
    EXPECT_EQ(launch.at("args"), Json({script.string(), "--port", "0"}));
    EXPECT_EQ(launch.at("cwd"), (run.dir / "root").string());
    EXPECT_EQ(launch.at("root"), (run.dir / "root").string());
    EXPECT_EQ(launch.at("appData"), run.dir.string());
    EXPECT_EQ(launch.at("tokenLength"), 32);
    EXPECT_EQ(launch.at("tokenOnCommandLine"), false);
    // Refused pings first, then the one that was answered; every line carried the token.
    const std::string requests = run.requests();
    EXPECT_EQ(requests.find("token-bad"), std::string::npos) << requests;
    // Two ping lines in a row show that at least one retry took place.
    EXPECT_NE(requests.find("ping token-ok\nping token-ok\n"), std::string::npos) << requests;

    process.stop();
    // The process must already be gone when `stop` returns, not at some later moment.
    EXPECT_TRUE(processGone(launch.at("pid").get<long>()));
    EXPECT_NE(run.requests().find("shutdown token-ok"), std::string::npos);
}

TEST(SidecarProcess, StopEndsASidecarWhetherOrNotItHonoursShutdown)
{
    // The shutdown request has to be recorded in both rounds. The round that ignores it shows that
    // `stop` does not depend on the sidecar's cooperation.
    for (const bool ignore : {false, true}) {
        FakeRun run(ignore ? "ignores" : "honours", {{"ignoreShutdown", ignore}});
        auto launched = SidecarProcess::launch(run.plan(), run.log.sink());
        ASSERT_TRUE(launched.ok()) << launched.error();
        (*launched)->stop();
        EXPECT_TRUE(processGone(run.launchRecord().at("pid").get<long>())) << ignore;
        EXPECT_NE(run.requests().find("shutdown token-ok"), std::string::npos) << ignore;
        (*launched)->stop(); // a second stop does nothing
    }
}

TEST(SidecarProcess, EchoesLaterOutputAndKeepsReadingPastInvalidUtf8)
{
    // Invalid bytes, a blank line, then 200 KiB written blocking before the fake serves pings:
    // a reader that stopped at the bad line would leave the fake stuck on a full pipe.
    FakeRun run("echo", {{"afterHex", "fffe20626164200a20202009200a"},
                         {"floodBytes", 200 * 1024},
                         {"tail", "tail marker \t "}});
    auto launched = SidecarProcess::launch(run.plan(), run.log.sink());
    ASSERT_TRUE(launched.ok()) << launched.error();
    // The tail is the last thing the fake prints, so once it is logged all earlier lines are
    // recorded too. The recorder compares whole lines, so this also shows that the trailing blanks
    // were trimmed.
    ASSERT_TRUE(run.log.waitFor("[sidecar] tail marker"));
    const auto lines = run.log.lines();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character put in place of invalid
    // bytes.
    EXPECT_EQ(lines.front(), "[sidecar] \xEF\xBF\xBD\xEF\xBF\xBD bad");
    std::size_t floods = 0;
    for (const auto& line : lines) {
        EXPECT_NE(line, "[sidecar] ");
        // Each flood line is 1023 characters and a newline, 1024 bytes in all, so 200 KiB make
        // exactly 200 lines. A lost or split line would change the count.
        floods += line == "[sidecar] " + std::string(1023, 'x');
    }
    EXPECT_EQ(floods, 200u);
    (*launched)->stop();
}

TEST(SidecarProcess, ReportsASpawnFailure)
{
    FakeRun run("spawn", Json::object());
    LaunchPlan plan = run.plan();
    plan.node = (run.dir / "no-such-node").string();
    auto launched = SidecarProcess::launch(plan, run.log.sink());
    ASSERT_FALSE(launched.ok());
    // `rfind` with position 0 tests for a prefix. The system's reason follows it and is left
    // unchecked.
    EXPECT_EQ(launched.error().rfind("sidecar: failed to spawn node: ", 0), 0u)
        << launched.error();
}

TEST(SidecarProcess, ServesWithOurSidecarAndRefusesRequestsWithoutTheToken)
{
    const fs::path dir = support::freshDir("real");
    // The fixtures lie two levels below the source folder, so going up twice gives the root that
    // holds the real `sidecar/index.js`.
    const fs::path source = fs::path(VANTREL_TEST_FIXTURES).parent_path().parent_path();
    LogRecorder log;
    auto launched =
        SidecarProcess::launch({"node", source / "sidecar" / "index.js", source, dir}, log.sink());
    ASSERT_TRUE(launched.ok()) << launched.error();
    const Endpoint endpoint = (*launched)->endpoint();

    EXPECT_TRUE(ping(endpoint));
    // With the right token an unknown operation gets its own error code, which sets it apart from
    // the refusals below.
    const Json unknown = call(endpoint, "no-such-op", Json{{"x", 1}});
    EXPECT_EQ(unknown.at("ok"), false);
    EXPECT_EQ(unknown.at("code"), "unknown-op");
    // The second token has the right length but the wrong value, so a check of the length alone
    // would let it pass.
    for (const std::string token : {"", "0123456789abcdef0123456789abcdef", "short"}) {
        const Json refused = call({endpoint.port, token}, "ping");
        EXPECT_EQ(refused.at("code"), "unauthorized") << token;
    }

    // Taken while the process still runs, so that its end can be checked after `stop`.
    const qint64 pid = (*launched)->pid();
    (*launched)->stop();
    EXPECT_TRUE(processGone(pid));
    fs::remove_all(dir);
}

} // namespace
