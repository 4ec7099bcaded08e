/*
 * Drives the host through its own objects and checks the exact texts and orders that come out:
 * argument reading, command lookup and dispatch, event names, start-up steps, and the bridge that
 * carries calls, answers and events to a window. Most tests build a fresh Host, register commands
 * or whole areas on it, send calls through dispatch or a BridgeObject, and compare a collected log
 * with an expected one. Where answers come later, a local QEventLoop runs until a reply or a timer
 * ends it. The Qt application object and the ChannelStash instance are shared by the whole
 * process, so tests must not assume that either starts out new.
 */
#include "app/app_commands.h"
#include "app/areas.h"
#include "app/channel.h"
#include "app/channel_stash.h"
#include "app/command_args.h"
#include "app/commands.h"
#include "app/host.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace vantrel;
using namespace vantrel::app;
using namespace std::chrono_literals;

namespace {

const QString kMain = QStringLiteral("main");

// Reads `name` (u16 required), `title` (string optional), `tags` (list optional), in order.
Result<Json> readSample(const Json& argsObject)
{
    // Each read returns at its first failure, so the order of the reads below decides which
    // argument is blamed when several are wrong.
    const Args args(argsObject, "sample_cmd");
    auto port = args.required<std::uint16_t>("port");
    if (!port)
        return fail(port.error());
    auto title = args.optional<std::string>("title");
    if (!title)
        return fail(title.error());
    // The tags are read for their type check alone; the value does not reach the answer. Missing
    // or null counts as no value, while a wrong list element still rejects the call.
    auto tags = args.optional<std::vector<std::string>>("tags");
    if (!tags)
        return fail(tags.error());
    return Json{{"port", *port}, {"title", title->value_or("<none>")}};
}

// Each row pairs an argument object with the one string it must give. A value of the wrong kind is
// an "invalid type", while a number of the right kind outside the range is an "invalid value":
// 70000 is above the u16 maximum of 65535 and -1 is below zero, but 80.5 is already the wrong
// type. A bad list element is reported by itself, so ["a",2] complains about the 2 and not about
// the list.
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
        // Success and rejection are folded into one string, so a single expected column covers
        // both and an unexpected success shows its JSON in the failure message.
        const std::string got = result ? result->dump() : result.error();
        EXPECT_EQ(got, c.expected) << c.args;
    }
}

// Collects the answers given to calls.
struct Answers
{
    // Guards the log, because a reply may be given on a worker thread while the test's own thread
    // reads.
    std::mutex mutex;
    std::vector<std::string> log; // "<name> ok <json>" or "<name> rejected <text>"

    std::shared_ptr<Reply> replyFor(const std::string& name, std::function<void()> then = {})
    {
        // The callback keeps a plain pointer to this object, so the Answers must outlive each
        // Reply it hands out. The name and the follow-up are copied and may go out of scope
        // earlier.
        return std::make_shared<Reply>([this, name, then](bool ok, std::string text) {
            {
                std::lock_guard lock(mutex);
                log.push_back(name + (ok ? " ok " : " rejected ") + text);
            }
            // The follow-up runs after the inner block has released the mutex. A follow-up that
            // called snapshot() under the lock would deadlock, since std::mutex cannot be locked
            // twice by one thread.
            if (then)
                then();
        });
    }
    std::vector<std::string> snapshot()
    {
        // Returns a copy made under the lock, so the caller can compare it while later answers are
        // still being added.
        std::lock_guard lock(mutex);
        return log;
    }
};

// Makes the process's QCoreApplication on first use and hands the same one to later callers, since
// Qt allows one application object at a time. The pointer is not deleted, which keeps the object
// alive across tests.
QCoreApplication& app()
{
    // Qt keeps references to argc and argv for as long as the application object lives, so they
    // are static and not locals. The name is a char array because argv needs writable strings.
    static int argc = 1;
    static char name[] = "vantrel_host_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Gives a handler for declarations whose refusal is under test, where the body does not matter.
Handler answersNull()
{
    return answering([](const Args&, const Call&) -> Result<Json> { return Json(nullptr); });
}

// Registration errors come back from add(), and lookup errors come back through the reply. The log
// is read straight after the calls with no event loop running, so these commands must answer
// before dispatch returns.
TEST(CommandRegistry, FindsCommandsByExactNameAndRefusesDuplicatesAndUndeclaredWindows)
{
    Host host;
    ASSERT_TRUE(addAppCommands(host).ok());
    // The name was already taken by addAppCommands, and the second declaration is refused rather
    // than replacing the first.
    EXPECT_EQ(host.commands.add("test", {"window_minimize", Window::Main, Thread::Gui,
                                         answersNull()})
                  .error(),
              "command registered twice: window_minimize");
    // An empty Windows() would leave a command that nobody could call, so it is refused at
    // registration. The find() below checks that the refused entry left nothing behind.
    EXPECT_EQ(host.commands.add("test", {"nowhere", Windows(), Thread::Gui, answersNull()})
                  .error(),
              "command nowhere names no window that may call it");
    EXPECT_EQ(host.commands.find("nowhere"), nullptr);

    Answers answers;
    // Differs from a registered name in the case of its first letter alone, which shows that
    // lookup is case-sensitive.
    host.commands.dispatch({"Window_minimize", Json::object(), kMain, answers.replyFor("a")},
                           host.runtime);
    // This command needs an AppState, and none is managed yet, so call "b" is rejected. The same
    // call as "c" succeeds once the state has been added, which shows that state is looked up per
    // call and not at registration.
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
        // The first answer wins: the reject that follows is ignored and leaves no second log
        // entry.
        reply->resolve(Json(1));
        reply->reject("second answer");
        // Nobody answers this reply. When the block ends its last owner goes, and the destruction
        // itself rejects the call, so a caller is not left waiting for a handler that forgot to
        // answer.
        auto dropped = answers.replyFor("dropped");
    }
    EXPECT_EQ(answers.snapshot(),
              (std::vector<std::string>{"twice ok 1",
                                        "dropped rejected command ended without an answer"}));
}

// The sleeper is dispatched first and takes 2 s, while the second command is dispatched about 100
// ms into the loop. If the sleeper held the GUI thread, its answer would come first; the expected
// log has "take" before "sleep".
TEST(CommandRegistry, SpawnedWorkOnTheBlockingPoolLeavesTheGuiThreadFree)
{
    QCoreApplication& application = app();
    Host host;
    ASSERT_TRUE(host.commands
                    .add("test", {"test_sleep", Window::Main, Thread::Blocking,
                                  answering([](const Args&, const Call&) -> Result<Json> {
                                      std::this_thread::sleep_for(2s);
                                      return Json("slept");
                                  })})
                    .ok());
    ASSERT_TRUE(addAppCommands(host).ok());

    Answers answers;
    QEventLoop loop;
    int done = 0;
    auto finished = [&] {
        // Posting to the loop object runs the counter on the loop's own thread, whichever thread
        // gave the answer. So `done` needs no lock, and quit() is called when both answers are in.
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
    // A backstop: if an answer is lost, the loop ends after 10 s and the comparison fails on the
    // missing entry instead of hanging the run.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    (void)application;
    EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{"take ok []", "sleep ok \"slept\""}));
}

TEST(Events, OnlyValidNamesThatAnAreaDeclaredAreEmitted)
{
    // Letters outside ASCII are accepted, as are '-', ':', '/' and '_'. The empty name, spaces,
    // ';' and '.' are not.
    for (const char* good : {"vantrelx-open", "duet:item", "a/b_c", "Ünïcode1"})
        EXPECT_TRUE(isValidEventName(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "has space", "semi;colon", "dot.name"})
        EXPECT_FALSE(isValidEventName(QString::fromUtf8(bad))) << bad;

    app();
    Host host;
    // A trailing '*' declares a whole family of names by prefix. The part before it must itself be
    // a valid name, so "bad name*" is refused just as "bad name" is.
    ASSERT_TRUE(host.events.declare({"tray-note-result", "python-*"}).ok());
    EXPECT_FALSE(host.events.declare({"bad name"}).ok());
    EXPECT_FALSE(host.events.declare({"bad name*"}).ok());
    // The star stands for at least one character: "python-stdout" matches "python-*" but "python-"
    // does not. A declaration without a star must match in full, so "tray-note" is not covered by
    // "tray-note-result".
    const std::pair<const char*, bool> cases[] = {
        {"tray-note-result", true}, {"python-stdout", true}, {"python-", false},
        {"tray-note", false},       {"undeclared", false},   {"bad name", false},
    };
    for (const auto& [name, sent] : cases)
        EXPECT_EQ(host.emitToAll(QString::fromUtf8(name), "null"), sent) << name;
}

// Calls commands through a window's channel and collects the answers.
struct WindowCalls
{
    // Held by reference, so the Host must outlive this object.
    Host& host;
    std::vector<std::string> answers;

    void call(const QString& label, const char* name, const char* args = "{}")
    {
        // Each call gets its own bridge for the given label, so the fixed call id 1 cannot clash
        // with an earlier call.
        BridgeObject bridge(host, label, nullptr);
        QEventLoop loop;
        QObject::connect(&bridge, &BridgeObject::replied, &loop,
                         [&](int, bool ok, const QString& text) {
                             answers.push_back((ok ? "ok " : "rejected ") + text.toStdString());
                             loop.quit();
                         });
        // Without a reply the wait ends after 5 s and nothing is added, which makes the answers
        // list one entry short and fails the caller's comparison.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        bridge.invoke(1, QString::fromLatin1(name), QString::fromLatin1(args));
        loop.exec();
    }
};

// A label such as "float-3" is one of a numbered family and is judged by that family's
// declaration. Lookup comes before the window check, so "nope" is "not found" even from a window
// with few rights. The complaints about missing `maxHz` and `text` come from reading arguments,
// which proves that those calls got past the window check.
TEST(Channel, AWindowCallsOnlyTheCommandsThatDeclareIt)
{
    app();
    Host host;
    // The full set of areas is registered, so the permissions checked here are the program's own
    // declarations and not test ones.
    ASSERT_TRUE(registerAreas(host, programAreas()).ok());
    WindowCalls calls{host};
    // The message box is the main window's: a child window may not raise a modal box.
    calls.call(QStringLiteral("tray-note"), "plugin:dialog|message", R"({"message":"hi"})");
    calls.call(QStringLiteral("float-3"), "plugin:dialog|message", R"({"message":"hi"})");
    calls.call(QStringLiteral("float-3"), "window_close");
    calls.call(QStringLiteral("embed-web-1"), "take_pending_open_files");
    calls.call(QStringLiteral("tray-note"), "tray_recorder_close");
    calls.call(QStringLiteral("snip-overlay"), "nope");
    // Allowed: the call reaches its body, which reads the arguments.
    calls.call(QStringLiteral("float-3"), "panel_subscribe", R"({"channel":"a"})");
    calls.call(QStringLiteral("tray-note"), "tray_note_save", "{}");
    calls.call(QStringLiteral("main"), "window_toggle_devtools");
    EXPECT_EQ(calls.answers,
              (std::vector<std::string>{
                  "rejected Command plugin:dialog|message not allowed in window tray-note",
                  "rejected Command plugin:dialog|message not allowed in window float-3",
                  "rejected Command window_close not allowed in window float-3",
                  "rejected Command take_pending_open_files not allowed in window embed-web-1",
                  "rejected Command tray_recorder_close not allowed in window tray-note",
                  "rejected Command nope not found",
                  "rejected invalid args `maxHz` for command `panel_subscribe`: command "
                  "panel_subscribe missing required key maxHz",
                  "rejected invalid args `text` for command `tray_note_save`: command "
                  "tray_note_save missing required key text",
                  "ok null",
              }));
    host.runExitHooks();
    host.runtime.shutdown();
}

TEST(SetupSteps, RunInPhaseOrderSkipSmokeOnlyStepsAndStopWhenOneFinishes)
{
    Host host;
    std::vector<std::string> ran;
    auto step = [&ran](const char* name, std::optional<int> finish = std::nullopt) {
        // The inner lambda outlives this call inside host.setup, so it copies the name and the
        // finish code. It refers to `ran`, which must exist for as long as steps are run.
        return [&ran, name, finish](SetupContext& context) -> Result<void> {
            ran.emplace_back(name);
            // Finishing is not an error: the step still returns success, and run() sees from the
            // context that nothing further should start.
            if (finish)
                context.finish(*finish);
            return {};
        };
    };
    // Steps are added out of phase order on purpose. Phase decides the order of running, and steps
    // of the same phase keep the order in which they were added, as "spawn" and "spawn 2" show.
    host.setup.add(SetupPhase::Tray, "tray", step("tray"));
    host.setup.add(SetupPhase::Sidecar, "spawn", step("spawn"));
    host.setup.add(SetupPhase::SidecarReady, "ready", step("ready"));
    host.setup.add(SetupPhase::Sidecar, "spawn 2", step("spawn 2"));
    host.setup.add(SetupPhase::MainWindow, "window", step("window"),
                   SetupSteps::InSmokeRuns::Skip);
    host.setup.add(SetupPhase::StartupScript, "script", step("script", 3));
    host.setup.add(SetupPhase::FileService, "files", step("files"));

    SetupContext normal{host, std::nullopt};
    // "files" is absent because its phase lies before Folders, where this range begins. "script"
    // finishes with 3, so "tray" does not run although its phase is within the range, and run()
    // still returns ok.
    ASSERT_TRUE(host.setup.run(normal, SetupPhase::Folders, SetupPhase::FileAssociation).ok());
    EXPECT_EQ(ran, (std::vector<std::string>{"spawn", "spawn 2", "window", "ready", "script"}));
    // The outer optional says whether a step finished the start-up, and the inner one holds the
    // code it gave, so finishing without a code can be told from not finishing.
    EXPECT_EQ(normal.finished, std::optional<std::optional<int>>(3));

    ran.clear();
    SetupContext smoke{host, std::string("ipc")};
    // Both ends of the range are included: "files" belongs to the first phase and the spawns to
    // the last. Running does not use steps up, since the spawns already ran above.
    ASSERT_TRUE(host.setup.run(smoke, SetupPhase::FileService, SetupPhase::Sidecar).ok());
    EXPECT_EQ(ran, (std::vector<std::string>{"files", "spawn", "spawn 2"}));

    host.setup.add(SetupPhase::Folders, "broken",
                   [](SetupContext&) -> Result<void> { return fail("no folders"); });
    SetupContext failing{host, std::nullopt};
    // A failing step's error comes back from run() with its text unchanged.
    EXPECT_EQ(host.setup.run(failing, SetupPhase::Folders, SetupPhase::Tray).error(),
              "no folders");
}

// Reads the order the areas produce without running any step. The checks are mostly relative, so a
// new step can be added between two others without breaking them; the first and last places are
// fixed.
TEST(SetupSteps, TheProgramsAreasSetUpInTheOrderOfStartUp)
{
    Host host;
    ASSERT_TRUE(registerAreas(host, programAreas()).ok());
    const std::vector<std::string> order = host.setup.order();
    auto at = [&](const char* name) {
        const auto it = std::find(order.begin(), order.end(), name);
        // Needed because a missing name would give order.size(), which is larger than any real
        // position and would let an EXPECT_LT pass with it on the right.
        EXPECT_NE(it, order.end()) << name;
        return it - order.begin();
    };
    EXPECT_EQ(at("file service"), 0);
    // Both loopback servers exist before the application object; the media server learns its
    // folder once the folders are known.
    EXPECT_LT(at("media server"), at("sidecar runtime search"));
    EXPECT_LT(at("folders"), at("media folder"));
    // The sidecar's runtime is looked for before the application object exists and the
    // sidecar starts while the window is built; its ready line comes before the globals.
    EXPECT_LT(at("sidecar runtime search"), at("folders"));
    EXPECT_LT(at("sidecar runtime search"), at("sidecar spawn"));
    EXPECT_LT(at("sidecar spawn"), at("main window"));
    EXPECT_LT(at("cache epoch"), at("main window"));
    EXPECT_LT(at("downloads staging"), at("main window"));
    EXPECT_LT(at("main window"), at("sidecar ready"));
    EXPECT_LT(at("sidecar ready"), at("app state"));
    EXPECT_LT(at("app state"), at("start-up script"));
    EXPECT_LT(at("start-up script"), at("tray"));
    EXPECT_LT(at("tray"), at("ready"));
    EXPECT_EQ(order.back(), "file association");
    host.runExitHooks();
}

// The declarations the manifest holds for a command, in the registry's terms.
std::string declarationText(const std::vector<std::string>& windows, const std::string& thread,
                            const std::string& owner)
{
    // Builds one line per command so that a mismatch prints both sides whole. Windows main and
    // float on thread gui with owner x give "windows main float; thread gui; owner x". The order
    // of the windows counts, so the manifest must list them as the registry does.
    std::string text = "windows";
    for (const std::string& window : windows)
        text += " " + window;
    return text + "; thread " + thread + "; owner " + owner;
}

TEST(CommandManifest, EveryRegisteredCommandIsKnownWithItsWindowsThreadAndOwner)
{
    // The macro must expand to a string literal, as it is joined to the file name at compile time.
    std::ifstream in(VANTREL_TEST_FIXTURES "/commands.json");
    ASSERT_TRUE(in) << "missing fixture";
    const Json manifest = Json::parse(in);
    // The dispatcher's 131 commands and the message box.
    ASSERT_EQ(manifest.size(), 132u);

    Host host;
    ASSERT_TRUE(registerAreas(host, programAreas()).ok());
    // Works as a checklist: each manifest entry strikes out its command, and whatever is left at
    // the end was registered without being in the manifest.
    std::map<std::string, CommandDeclaration> registered;
    for (CommandDeclaration& declaration : host.commands.list())
        registered.emplace(declaration.name, std::move(declaration));

    const std::set<std::string> knownWindows = {"main", "float", "tray-note", "tray-recorder",
                                                "snip-overlay"};
    const std::set<std::string> knownThreads = {"gui", "tasks", "blocking"};
    std::vector<std::string> missing;
    for (const Json& entry : manifest) {
        // The shape checks are ASSERTs because the lines after them read these fields as given
        // types. They come before the lookup, so an entry whose command is not registered is
        // checked as well.
        ASSERT_TRUE(entry.contains("name") && entry["name"].is_string()) << entry.dump();
        const std::string name = entry["name"];
        // Every command, built or not, says who may call it, where it runs and who owns it.
        ASSERT_TRUE(entry.contains("windows") && entry["windows"].is_array() &&
                    !entry["windows"].empty())
            << name << " lacks its windows";
        ASSERT_TRUE(entry.contains("thread") && knownThreads.count(entry["thread"]))
            << name << " lacks its thread";
        ASSERT_TRUE(entry.contains("owner") && entry["owner"].is_string())
            << name << " lacks its owner";
        std::vector<std::string> windows;
        for (const Json& window : entry["windows"]) {
            EXPECT_TRUE(knownWindows.count(window)) << name << ": " << window;
            windows.push_back(window);
        }
        const auto it = registered.find(name);
        if (it == registered.end()) {
            // An entry without a registered command is gathered for the printed list and does not
            // fail the test.
            missing.push_back(name);
            continue;
        }
        EXPECT_EQ(declarationText(it->second.windows.names(), threadName(it->second.thread),
                                  it->second.owner),
                  declarationText(windows, entry["thread"], entry["owner"]))
            << name;
        // The entry is removed even if its declaration differed, so one wrong command is not
        // reported a second time as unknown.
        registered.erase(it);
    }
    EXPECT_TRUE(registered.empty()) << "registered but unknown: " << registered.begin()->first;
    std::string list;
    for (const std::string& name : missing)
        list += " " + name;
    std::printf("%zu of 130 commands not registered yet:%s\n", missing.size(), list.c_str());
    host.runExitHooks();
}

} // namespace

namespace {

// Events wait for ready(), answers do not: after the reset no second ready() is called, yet call 3
// is still answered. Call 2 was asked by the page that the reset replaced, so its answer is
// dropped although the command runs.
TEST(Channel, HoldsEventsUntilThePageConnectsAndDropsAnswersForAReplacedPage)
{
    app();
    Host host;
    ASSERT_TRUE(host.commands
                    .add("test", {"test_later", Window::Main, Thread::Tasks,
                                  answering([](const Args&, const Call&) -> Result<Json> {
                                      std::this_thread::sleep_for(200ms);
                                      return Json(1);
                                  })})
                    .ok());
    BridgeObject bridge(host, QStringLiteral("main"), nullptr);
    std::vector<std::string> seen;
    // There is no receiver object here, so the lambda runs in whichever thread emits. `seen` has
    // no lock and relies on the bridge emitting on the test's thread.
    QObject::connect(&bridge, &BridgeObject::eventEmitted, [&](const QString& name, const QString& payload) {
        seen.push_back(name.toStdString() + "=" + payload.toStdString());
    });
    QObject::connect(&bridge, &BridgeObject::replied, [&](int id, bool ok, const QString& text) {
        seen.push_back("reply " + std::to_string(id) + (ok ? " ok " : " rejected ") + text.toStdString());
    });

    bridge.deliverEvent(QStringLiteral("early"), QStringLiteral("1"));
    bridge.deliverEvent(QStringLiteral("early"), QStringLiteral("2"));
    // Nothing may be emitted before ready(), which then releases the held events in the order they
    // were delivered, ahead of "late".
    EXPECT_TRUE(seen.empty());
    bridge.ready();
    bridge.deliverEvent(QStringLiteral("late"), QStringLiteral("3"));

    // One answer arrives for the page that asked, one after the page was replaced.
    bridge.invoke(1, QStringLiteral("test_later"), QStringLiteral("{}"));
    QEventLoop loop;
    // 400 ms is twice the command's 200 ms sleep, which leaves room for the answer to arrive
    // before the loop ends.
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

namespace {

// The test's hand-moved time. It is a global because stashNow is a plain function and cannot
// capture anything, so a test must set it before installing the clock.
ChannelStash::Clock::time_point g_stashNow;
ChannelStash::Clock::time_point stashNow() { return g_stashNow; }

std::shared_ptr<const std::string> text(std::string value)
{
    return std::make_shared<const std::string>(std::move(value));
}

// Follows the byte count against a limit of 10. Storing 5 and 4 bytes makes 9, so 2 more would be
// 11 and are refused without pushing anything out. Taking the first string frees 5, and the same 2
// bytes then fit, making 6.
TEST(ChannelStash, EachIdIsTakenOnceWithinItsTimeAndTheLimitHolds)
{
    ChannelStash stash(10);
    g_stashNow = ChannelStash::Clock::now();
    stash.setClockForTest(&stashNow);
    const auto a = stash.put(text("12345"));
    const auto b = stash.put(text("6789"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_FALSE(stash.put(text("xy"))); // 11 bytes would pass the limit
    EXPECT_EQ(*stash.take(*a), "12345");
    // Taking removes the entry, so a second take with the same id gives null, just as an unknown
    // id does.
    EXPECT_EQ(stash.take(*a), nullptr);
    EXPECT_EQ(stash.take("nope"), nullptr);
    EXPECT_TRUE(stash.put(text("xy")));

    // What nobody takes goes after its time, and frees its room.
    g_stashNow += ChannelStash::kKeepFor;
    // The clock has moved by exactly kKeepFor, so an entry is already gone at that age and not
    // just beyond it. The untaken "xy" was stored at the same moment, which is why the size falls
    // to zero.
    EXPECT_EQ(stash.take(*b), nullptr);
    EXPECT_EQ(stash.size(), 0u);
    // Exactly 10 bytes, which shows that the limit itself is allowed and that the expired entries
    // no longer count.
    EXPECT_TRUE(stash.put(text("0123456789")));
}

TEST(Channel, LargeStringsArePutInPlaceOfTheirNulls)
{
    Json args = Json::parse(R"({"a":null,"b":[1,null],"c":{"d":null}})");
    // Paths and strings are paired by position: the second path ["b",1] means element 1 of "b" and
    // receives "two". A path mixes keys and indexes, and its target must be null.
    ASSERT_TRUE(placeStrings(args, R"([["a"],["b",1],["c","d"]])", {"one", "two", "three"}).ok());
    EXPECT_EQ(args.dump(), R"({"a":"one","b":[1,"two"],"c":{"d":"three"}})");

    const struct
    {
        const char* paths;
        // The texts tell three faults apart: a path that leads to no null, a single path that is
        // not an array, and a path list that cannot be read or does not match the number of
        // strings.
        const char* error;
    } faults[] = {
        {R"([["b",0]])", "string path not found"}, // not a placeholder
        {R"([["x"]])", "string path not found"},   // no such key
        {R"([["b",2]])", "string path not found"}, // past the end
        {R"([[0]])", "string path not found"},     // an index into an object
        {R"([["b",-1]])", "string path not found"},
        {R"(["a"])", "string path unreadable"},
        {R"([["a"],["a"]])", "string paths unreadable"}, // more paths than strings
        {"{", "string paths unreadable"},
    };
    for (const auto& fault : faults) {
        // Parsed anew for each fault, so a partly changed object from one row cannot affect the
        // next.
        Json again = Json::parse(R"({"a":null,"b":[1,null]})");
        const auto placed = placeStrings(again, fault.paths, {"x"});
        ASSERT_FALSE(placed.ok()) << fault.paths;
        EXPECT_EQ(placed.error(), fault.error) << fault.paths;
    }
}

// Calls `command` for a large answer, then a small one, each let answer in turn, then a large
// one whose page is replaced before it can answer; the calls' ids count from `firstId`.
void callLargeSmallThenReplaced(BridgeObject& bridge, const QString& command, int firstId)
{
    QEventLoop loop;
    const auto settle = [&loop] {
        // Waits a fixed 200 ms instead of stopping at a reply, because the last call is meant to
        // give none and the others arrive through different signals.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    };
    bridge.invoke(firstId, command, QStringLiteral(R"({"large":true})"));
    settle();
    bridge.invoke(firstId + 1, command, QStringLiteral("{}"));
    settle();
    // Answered once the page has been replaced: dropped, and taken out of the stash.
    bridge.invoke(firstId + 2, command, QStringLiteral(R"({"large":true})"));
    // Reset comes before the loop runs again, so the answer cannot have been delivered to the old
    // page by a queued event.
    bridge.resetForNewDocument();
    settle();
}

TEST(Channel, LargeAnswersAndLargeAnswerTextsAreAnnouncedByIdAndNoneStaysStashedForAReplacedPage)
{
    app();
    Host host;
    // Exactly the threshold in length, so the raw text sent by "test_text" checks that stashing
    // starts at that size. As a JSON string in "test_sized" it is two bytes longer because of the
    // quotes.
    const std::string large(ChannelStash::kStashFromBytes, 'x');
    ASSERT_TRUE(host.commands
                    .addAll("test",
                            {{"test_sized", Window::Main, Thread::Gui,
                              answering([&large](const Args&, const Call& call) -> Result<Json> {
                                  return Json(call.args.value("large", false)
                                                  ? large
                                                  : std::string("small"));
                              })},
                             // A large string value travels apart from the answer's JSON.
                             {"test_text", Window::Main, Thread::Tasks,
                              [&large](const Call& call) {
                                  // This handler is not wrapped in answering(), so it must give
                                  // its answer itself through call.reply.
                                  const bool big = call.args.value("large", false);
                                  call.reply->resolveWithText(Json{{"success", true}}, "body",
                                                              big ? large : "small");
                              }}})
                    .ok());
    BridgeObject bridge(host, QStringLiteral("main"), nullptr);
    bridge.ready();
    std::vector<std::string> seen;
    QObject::connect(&bridge, &BridgeObject::replied, [&](int id, bool ok, const QString& text) {
        seen.push_back(std::to_string(id) + (ok ? " ok " : " rejected ") + text.toStdString());
    });
    QObject::connect(&bridge, &BridgeObject::repliedStashed, [&](int id, const QString& key) {
        // Taking the text here removes it from the stash, as a page fetching it would. Only what
        // was left by a dropped answer could then raise the final size.
        auto text = ChannelStash::instance().take(key.toStdString());
        const bool whole = text && *text == "\"" + large + "\"";
        seen.push_back(std::to_string(id) + " stashed " + (whole ? "whole" : "wrong"));
    });
    QObject::connect(&bridge, &BridgeObject::repliedWithText,
                     [&](int id, const QString& json, const QString& field, const QString& key) {
                         auto text = ChannelStash::instance().take(key.toStdString());
                         seen.push_back(std::to_string(id) + " " + json.toStdString() + " " +
                                        field.toStdString() + " " +
                                        (text && *text == large ? "whole" : "wrong"));
                     });
    // The instance is shared by the process and may hold entries from earlier tests, so the end is
    // compared with this count and not with zero.
    const std::size_t before = ChannelStash::instance().size();
    callLargeSmallThenReplaced(bridge, QStringLiteral("test_sized"), 1);
    callLargeSmallThenReplaced(bridge, QStringLiteral("test_text"), 11);
    host.runtime.shutdown();
    // Ids 3 and 13 belong to the replaced pages and must not appear. The small text of call 12 is
    // put into the JSON under "body" and comes as an ordinary reply, with no stash id.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 stashed whole", "2 ok \"small\"",
                                              R"(11 {"success":true} body whole)",
                                              R"(12 ok {"success":true,"body":"small"})"}));
    EXPECT_EQ(ChannelStash::instance().size(), before);
}

TEST(Channel, AnAnswerTextWithoutAChannelIsPartOfTheAnswer)
{
    // A test host's own sink, as the relay's tests use.
    std::string answered;
    Reply plain([&](bool ok, std::string text) { answered = (ok ? "ok " : "rejected ") + text; });
    // With just a callback there is nowhere to announce a stash id, so the text is added to the
    // object as its last field.
    plain.resolveWithText(Json{{"status", 200}}, "body", "QUJD");
    EXPECT_EQ(answered, R"(ok {"status":200,"body":"QUJD"})");
}

TEST(Channel, LargePayloadsAreAnnouncedByIdInTheirPlaceAmongTheEvents)
{
    app();
    Host host;
    BridgeObject bridge(host, QStringLiteral("main"), nullptr);
    std::vector<std::string> seen;
    QObject::connect(&bridge, &BridgeObject::eventEmitted,
                     [&](const QString& name, const QString& payload) {
                         seen.push_back(name.toStdString() + "=" + payload.toStdString());
                     });
    QObject::connect(&bridge, &BridgeObject::eventStashed, [&](const QString& name, const QString& id) {
        auto payload = ChannelStash::instance().take(id.toStdString());
        seen.push_back(name.toStdString() + " stashed " + (payload ? *payload : "missing"));
    });
    bridge.deliverEvent(QStringLiteral("a"), QStringLiteral("1"));
    // Delivered before ready(), so the stashed event has to wait in the same queue as the plain
    // one. With a separate queue "b" could overtake "a" or fall behind it by more than its place.
    bridge.deliverStashedEvent(QStringLiteral("b"), text("[2]"));
    bridge.ready();
    bridge.deliverStashedEvent(QStringLiteral("c"), text("[3]"));
    bridge.deliverEvent(QStringLiteral("d"), QStringLiteral("4"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b stashed [2]", "c stashed [3]", "d=4"}));
}

} // namespace
