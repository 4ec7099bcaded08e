#include "app/app_commands.h"
#include "app/channel.h"
#include "app/command_args.h"
#include "app/commands.h"
#include "app/host.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vantrel;
using namespace vantrel::app;
using namespace std::chrono_literals;

namespace {

const QString kMain = QStringLiteral("main");

// Reads `name` (u16 required), `title` (string optional), `tags` (list optional), in order.
Result<Json> readSample(const Json& argsObject)
{
    const Args args(argsObject, "sample_cmd");
    auto port = args.required<std::uint16_t>("port");
    if (!port)
        return fail(port.error());
    auto title = args.optional<std::string>("title");
    if (!title)
        return fail(title.error());
    auto tags = args.optional<std::vector<std::string>>("tags");
    if (!tags)
        return fail(tags.error());
    return Json{{"port", *port}, {"title", title->value_or("<none>")}};
}

TEST(CommandArgs, RejectsWithTheReaderTextsInArgumentOrder)
{
    struct Case
    {
        const char* args;
        const char* expected; // the answer's JSON, or the rejection text
    };
    const Case cases[] = {
        {R"({"port":8080,"title":"x"})", R"({"port":8080,"title":"x"})"},
        {R"({"port":8080,"title":null,"tags":null})", R"({"port":8080,"title":"<none>"})"},
        {R"({})",
         "invalid args `port` for command `sample_cmd`: command sample_cmd missing required key port"},
        {R"({"port":null})",
         "invalid args `port` for command `sample_cmd`: invalid type: null, expected u16"},
        {R"({"port":"80"})",
         "invalid args `port` for command `sample_cmd`: invalid type: string \"80\", expected u16"},
        {R"({"port":70000})",
         "invalid args `port` for command `sample_cmd`: invalid value: integer `70000`, expected u16"},
        {R"({"port":-1})",
         "invalid args `port` for command `sample_cmd`: invalid value: integer `-1`, expected u16"},
        {R"({"port":80.5})",
         "invalid args `port` for command `sample_cmd`: invalid type: floating point `80.5`, expected u16"},
        {R"({"port":1,"title":true})",
         "invalid args `title` for command `sample_cmd`: invalid type: boolean `true`, expected a string"},
        {R"({"port":1,"tags":"a"})",
         "invalid args `tags` for command `sample_cmd`: invalid type: string \"a\", expected a sequence"},
        {R"({"port":1,"tags":["a",2]})",
         "invalid args `tags` for command `sample_cmd`: invalid type: integer `2`, expected a string"},
        // The first argument in order decides, even when a later one is also wrong.
        {R"({"title":5})",
         "invalid args `port` for command `sample_cmd`: command sample_cmd missing required key port"},
        {R"({"port":{}})", "invalid args `port` for command `sample_cmd`: invalid type: map, expected u16"},
    };
    for (const Case& c : cases) {
        const auto result = readSample(Json::parse(c.args));
        const std::string got = result ? result->dump() : result.error();
        EXPECT_EQ(got, c.expected) << c.args;
    }
}

// Collects the answers given to calls.
struct Answers
{
    std::mutex mutex;
    std::vector<std::string> log; // "<name> ok <json>" or "<name> rejected <text>"

    std::shared_ptr<Reply> replyFor(const std::string& name, std::function<void()> then = {})
    {
        return std::make_shared<Reply>([this, name, then](bool ok, std::string text) {
            {
                std::lock_guard lock(mutex);
                log.push_back(name + (ok ? " ok " : " rejected ") + text);
            }
            if (then)
                then();
        });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return log;
    }
};

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "vantrel_host_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

TEST(CommandRegistry, FindsCommandsByExactNameAndRefusesDuplicates)
{
    Host host;
    ASSERT_TRUE(registerAppCommands(host).ok());
    EXPECT_FALSE(host.commands.add("window_minimize", RunMode::AtOnce, {}).ok());

    Answers answers;
    host.commands.dispatch({"Window_minimize", Json::object(), kMain, answers.replyFor("a")},
                           host.runtime);
    host.commands.dispatch({"get_sync_port", Json::object(), kMain, answers.replyFor("b")},
                           host.runtime);
    host.states.manage(std::make_shared<AppState>(AppState{4321, 0}));
    host.commands.dispatch({"get_sync_port", Json::object(), kMain, answers.replyFor("c")},
                           host.runtime);
    // A main-window command with no main window does nothing and still answers null.
    host.commands.dispatch({"window_maximize", Json::object(), kMain, answers.replyFor("d")},
                           host.runtime);
    EXPECT_EQ(answers.snapshot(),
              (std::vector<std::string>{
                  "a rejected Command Window_minimize not found",
                  "b rejected state not managed for field `state` on command `get_sync_port`. "
                  "You must call `.manage()` before using this command",
                  "c ok 4321", "d ok null"}));
}

TEST(CommandRegistry, AnswersEachCallExactlyOnce)
{
    Answers answers;
    {
        auto reply = answers.replyFor("twice");
        reply->resolve(Json(1));
        reply->reject("second answer");
        auto dropped = answers.replyFor("dropped");
    }
    EXPECT_EQ(answers.snapshot(),
              (std::vector<std::string>{"twice ok 1",
                                        "dropped rejected command ended without an answer"}));
}

TEST(CommandRegistry, SpawnedWorkOnTheBlockingPoolLeavesTheGuiThreadFree)
{
    QCoreApplication& application = app();
    Host host;
    ASSERT_TRUE(host.commands
                    .add("test_sleep", RunMode::Spawned,
                         answering([&host](const Args&, const Call&) -> Result<Json> {
                             host.runtime.awaitBlocking([] { std::this_thread::sleep_for(2s); });
                             return Json("slept");
                         }))
                    .ok());
    ASSERT_TRUE(registerAppCommands(host).ok());

    Answers answers;
    QEventLoop loop;
    int done = 0;
    auto finished = [&] {
        QMetaObject::invokeMethod(&loop, [&] {
            if (++done == 2)
                loop.quit();
        });
    };
    host.commands.dispatch({"test_sleep", Json::object(), kMain,
                            answers.replyFor("sleep", finished)},
                           host.runtime);
    // While the sleeper holds a blocking thread, the GUI loop still runs timers and commands.
    QTimer::singleShot(100, &loop, [&] {
        host.commands.dispatch({"take_pending_open_files", Json::object(), kMain,
                                answers.replyFor("take", finished)},
                               host.runtime);
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    (void)application;
    EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{"take ok []", "sleep ok \"slept\""}));
}

TEST(Channel, ChecksEventNamesAndWhoMayCallWhat)
{
    for (const char* good : {"vantrelx-open", "duet:item", "a/b_c", "Ünïcode1"})
        EXPECT_TRUE(isValidEventName(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "has space", "semi;colon", "dot.name"})
        EXPECT_FALSE(isValidEventName(QString::fromUtf8(bad))) << bad;

    EXPECT_TRUE(commandAllowedFor(QStringLiteral("main"), "duet_connect"));
    EXPECT_TRUE(commandAllowedFor(QStringLiteral("float-3"), "float_get_bounds"));
    EXPECT_TRUE(commandAllowedFor(QStringLiteral("float-3"), "panel_subscribe"));
    EXPECT_FALSE(commandAllowedFor(QStringLiteral("float-3"), "window_close"));
    EXPECT_TRUE(commandAllowedFor(QStringLiteral("tray-note"), "tray_note_save"));
    EXPECT_FALSE(commandAllowedFor(QStringLiteral("tray-note"), "tray_recorder_result"));
    EXPECT_FALSE(commandAllowedFor(QStringLiteral("embed-web-1"), "take_pending_open_files"));
}

TEST(CommandManifest, EveryRegisteredCommandIsKnownWithItsMode)
{
    std::ifstream in(VANTREL_TEST_FIXTURES "/commands.json");
    ASSERT_TRUE(in) << "missing fixture";
    const Json manifest = Json::parse(in);
    ASSERT_EQ(manifest.size(), 123u);

    Host host;
    ASSERT_TRUE(registerSubsystems(host).ok());
    std::map<std::string, RunMode> registered;
    for (const auto& [name, mode] : host.commands.list())
        registered[name] = mode;

    std::vector<std::string> missing;
    for (const Json& entry : manifest) {
        const std::string name = entry["name"];
        const RunMode mode = entry["mode"] == "spawned" ? RunMode::Spawned : RunMode::AtOnce;
        const auto it = registered.find(name);
        if (it == registered.end()) {
            missing.push_back(name);
            continue;
        }
        EXPECT_EQ(it->second, mode) << name;
        registered.erase(it);
    }
    EXPECT_TRUE(registered.empty()) << "registered but unknown: " << registered.begin()->first;
    std::string list;
    for (const std::string& name : missing)
        list += " " + name;
    std::printf("%zu of 123 commands not registered yet:%s\n", missing.size(), list.c_str());
}

} // namespace

namespace {

TEST(Channel, HoldsEventsUntilThePageConnectsAndDropsAnswersForAReplacedPage)
{
    app();
    Host host;
    ASSERT_TRUE(host.commands
                    .add("test_later", RunMode::Spawned,
                         answering([](const Args&, const Call&) -> Result<Json> {
                             std::this_thread::sleep_for(200ms);
                             return Json(1);
                         }))
                    .ok());
    BridgeObject bridge(host, QStringLiteral("main"), nullptr);
    std::vector<std::string> seen;
    QObject::connect(&bridge, &BridgeObject::eventEmitted, [&](const QString& name, const QString& payload) {
        seen.push_back(name.toStdString() + "=" + payload.toStdString());
    });
    QObject::connect(&bridge, &BridgeObject::replied, [&](int id, bool ok, const QString& text) {
        seen.push_back("reply " + std::to_string(id) + (ok ? " ok " : " rejected ") + text.toStdString());
    });

    bridge.deliverEvent(QStringLiteral("early"), QStringLiteral("1"));
    bridge.deliverEvent(QStringLiteral("early"), QStringLiteral("2"));
    EXPECT_TRUE(seen.empty());
    bridge.ready();
    bridge.deliverEvent(QStringLiteral("late"), QStringLiteral("3"));

    // One answer arrives for the page that asked, one after the page was replaced.
    bridge.invoke(1, QStringLiteral("test_later"), QStringLiteral("{}"));
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    bridge.invoke(2, QStringLiteral("test_later"), QStringLiteral("{}"));
    bridge.resetForNewDocument();
    bridge.invoke(3, QStringLiteral("nope"), QStringLiteral("{}"));
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    host.runtime.shutdown();

    EXPECT_EQ(seen, (std::vector<std::string>{"early=1", "early=2", "late=3", "reply 1 ok 1",
                                              "reply 3 rejected Command nope not found"}));
}

} // namespace
