// Floating windows through the command registry, with real windows: labels, kinds and window
// sizes, the meta reader, bounds, the source page, updates and closing.

#include "app/channel.h"
#include "app/host.h"
#include "sidecar/events.h"
#include "windows/float_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineProfile>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::app;
using namespace vantrel::windows;

QGuiApplication& guiApp(); // clipboard_test.cpp

namespace {

// On success the text is the reply's JSON; on failure it is the error message. It starts out as a
// failure.
struct Answer
{
    bool ok = false;
    std::string text;
};

// A host with the floats' area, a web profile and a stand-in page for each window that listens.
class FloatHost
{
public:
    FloatHost()
    {
        // Qt wants this attribute set before the application object is made, and the web engine
        // reads the environment when it starts, so both steps stand before guiApp() and the
        // profile.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The engine's sandbox cannot run as root, as in the test containers (ctest keeps
        // only the first of the environment entries the test list gives).
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        guiApp();
        // The host is the parent and so deletes the profile.
        host.profile = new QWebEngineProfile(&host);
        // The host and the test share this one list, so a test can look at, or fill, the same
        // labels that the float code works on.
        host.states.manage(panels);
        EXPECT_TRUE(registerFloatWindows(host).ok());
    }
    // The hooks run while the host is still whole, and the short pump handles the events they
    // leave queued before the members are destroyed.
    ~FloatHost()
    {
        host.runExitHooks();
        pump(50);
    }

    // Runs a command as the window named by the label and handles events until the reply arrives.
    // The reply may come on another thread, hence the mutex. Slot and mutex are shared with it, so
    // a reply after the ten second limit does not write to a dead stack frame.
    Answer call(const std::string& name, const Json& args,
                const QString& label = QStringLiteral("main"))
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        auto mutex = std::make_shared<std::mutex>();
        auto reply = std::make_shared<Reply>([answer, mutex](bool ok, std::string text) {
            std::lock_guard lock(*mutex);
            *answer = Answer{ok, std::move(text)};
        });
        host.commands.dispatch(Call{name, args, label, reply}, host.runtime);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            {
                // The lock ends with this block, before events are handled. A reply delivered by
                // processEvents on this same thread takes the mutex too, and would deadlock if it
                // were still held.
                std::lock_guard lock(*mutex);
                if (answer->has_value())
                    return **answer;
            }
            if (clock.elapsed() > 10000)
                return Answer{false, "no answer"};
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Every event the window `label` receives from now on, as "name payload".
    std::shared_ptr<std::vector<std::string>> listen(const QString& label)
    {
        // The caller and the signal handler share this list, so the handler can go on adding to it
        // whichever of them lives longer.
        auto seen = std::make_shared<std::vector<std::string>>();
        auto* bridge = new BridgeObject(host, label, &host);
        // Connected before ready() and the registration, so that an event either of them releases
        // is not missed.
        QObject::connect(bridge, &BridgeObject::eventEmitted, bridge,
                         [seen](const QString& name, const QString& payload) {
                             seen->push_back((name + QLatin1Char(' ') + payload).toStdString());
                         });
        bridge->ready();
        host.registerBridge(bridge);
        return seen;
    }

    // Handles events for at least this long. Tests use it to give an event that should not come
    // the time to show up.
    static void pump(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    std::string open(const Json& meta, const std::string& url = "data:image/png;base64,AAAA")
    {
        const Answer answer =
            call("create_float_window", Json{{"imageDataUrl", url}, {"meta", meta}});
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the empty label tells the caller that no float was opened.
        EXPECT_TRUE(answer.ok) << answer.text;
        if (!answer.ok)
            return "";
        const Json label = Json::parse(answer.text);
        return label.is_string() ? label.get<std::string>() : "";
    }

    QWidget* window(const std::string& label)
    {
        // Gives null once the float is gone, which is what awaitClosed polls for.
        return floats()->find(QString::fromStdString(label));
    }
    std::shared_ptr<FloatWindows> floats() { return host.states.find<FloatWindows>(); }
    std::shared_ptr<FloatWindowsState> state() { return host.states.find<FloatWindowsState>(); }

    // Waits until the float is gone (its destroyed handler has run).
    void awaitClosed(const std::string& label)
    {
        // Waits up to about two seconds and does not fail by itself; the checks after it do. The
        // extra 20 ms let events sent by the closing reach their listeners.
        for (int i = 0; i < 200 && window(label); ++i)
            pump(10);
        pump(20);
    }

    Host host;
    std::shared_ptr<sidecar::PanelFloatLabels> panels =
        std::make_shared<sidecar::PanelFloatLabels>();
};

Json meta(double w, double h, Json kind = nullptr, Json page = nullptr)
{
    // The sizes are doubles, so they show up as 100.0 in JSON text. Page and kind are present even
    // when null, unlike in a meta that leaves the fields out.
    return Json{{"width", w}, {"height", h}, {"page", page}, {"kind", kind}};
}

TEST(FloatWindows, LabelsCountFromOneAndKeepCountingAfterCloseAll)
{
    FloatHost f;
    auto main = f.listen(QStringLiteral("main"));
    EXPECT_EQ(f.open(meta(100, 50)), "float-1");
    EXPECT_EQ(f.open(meta(100, 50)), "float-2");
    EXPECT_TRUE(f.call("float_close_all", Json::object()).ok);
    f.awaitClosed("float-1");
    f.awaitClosed("float-2");
    // Closing empties the page map but does not reset the numbering, so the next float is float-3
    // and a label is not handed out twice.
    EXPECT_TRUE(f.state()->pages.empty());
    EXPECT_EQ(f.open(meta(100, 50)), "float-3");
    std::vector<std::string> closed;
    // The main window may receive other events as well. Only the closing ones are compared: one
    // for each float, in the order they were opened.
    for (const std::string& event : *main) {
        if (event.rfind("float-window-closed", 0) == 0)
            closed.push_back(event);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"float-window-closed \"float-1\"",
                                                "float-window-closed \"float-2\""}));
}

TEST(FloatWindows, KindsOpenTheirPagesAtTheirSizes)
{
    FloatHost f;
    struct Case
    {
        Json meta;
        int width, height;
        const char* title;
        const char* page;
    };
    // Picture floats add 8 to each side, round, and keep at least 72: 100 x 50 gives 108 x 72,
    // since 58 is too low, and 100.5 gives 108.5 and so 109. Text and sheet floats add nothing but
    // are at least 120 high, and a CAD float is at least 720 x 520. Kinds match in any letter
    // case, and an array is read by position, width first.
    const Case cases[] = {
        {meta(100, 50), 108, 72, "Float", "float-window.html"},
        {meta(10, 100.5), 72, 109, "Float", "float-window.html"},
        {meta(100, 50, "image"), 108, 72, "Float", "float-window.html"},
        {meta(150, 90, "image"), 158, 98, "Float", "float-window.html"},
        {meta(300, 80, "text"), 300, 120, "Float", "item-float.html"},
        {meta(600, 400, "CAD"), 720, 520, "CAD Float", "cad-float.html"},
        {meta(170.5, 130, "Sheet"), 171, 130, "Float", "item-float.html"},
        {Json::array({-3.5, 900}), 72, 908, "Float", "float-window.html"},
    };
    for (const Case& c : cases) {
        const std::string label = f.open(c.meta);
        QWidget* window = f.window(label);
        ASSERT_TRUE(window) << c.meta.dump();
        EXPECT_EQ(window->size(), QSize(c.width, c.height)) << c.meta.dump();
        EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.title)) << c.meta.dump();
        // The window type is a field of several bits, and Tool shares bits with other types, so it
        // is compared under the mask and not tested as a flag.
        const auto flags = window->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint) &&
                    flags.testFlag(Qt::WindowStaysOnTopHint) &&
                    (flags & Qt::WindowType_Mask) == Qt::Tool)
            << c.meta.dump();
        EXPECT_EQ(window->parentWidget(), nullptr);
        EXPECT_TRUE(window->isVisible());
        // The widget does not show which page it was given, so the page is checked through the
        // function that works out the window's title and size as well.
        const auto spec = floatWindowSpec(*readFloatMeta(c.meta));
        EXPECT_EQ(spec.page, QString::fromLatin1(c.page)) << c.meta.dump();
    }
}

TEST(FloatWindows, BootValuesKeepTheMetaAsGiven)
{
    // Sizes and page go back out in the form they came in: the doubles of meta() stay 100.0, and
    // the plain integers below stay 1 and 2.
    const FloatMeta image = *readFloatMeta(meta(100, 50, "image", 3));
    EXPECT_EQ(
        toJsonText(floatBootValue(image, "data:x")),
        R"({"dataUrl":"data:x","meta":{"width":100.0,"height":50.0,"page":3,"kind":"image"}})");
    // Page and kind were left out and come back as null, while live appears only because it was
    // given; the first value has no such field.
    const FloatMeta live = *readFloatMeta(Json{{"width", 1}, {"height", 2}, {"live", true}});
    EXPECT_EQ(
        toJsonText(floatBootValue(live, "")),
        R"({"dataUrl":"","meta":{"width":1,"height":2,"page":null,"kind":null,"live":true}})");
    // Panel and CAD floats get their kind alone, in lower case. The picture and the meta are
    // dropped even when given.
    EXPECT_EQ(toJsonText(floatBootValue(*readFloatMeta(meta(1, 1, "PANEL")), "data:x")),
              R"({"kind":"panel"})");
    EXPECT_EQ(toJsonText(floatBootValue(*readFloatMeta(meta(1, 1, "Cad")), "")),
              R"({"kind":"cad"})");
}

TEST(FloatWindows, TheMetaReaderRefusesWhatIsNotAFloatMeta)
{
    struct Case
    {
        Json meta;
        const char* error;
    };
    // A missing field, a wrong type and a wrong shape each have their own message. A width sent as
    // the string "1" is not converted, and a page of 2.5 is refused, not rounded.
    const Case cases[] = {
        {Json{{"height", 1}}, "missing field `width`"},
        {Json{{"width", 1}}, "missing field `height`"},
        {Json{{"width", "1"}, {"height", 1}}, "invalid type: string \"1\", expected f64"},
        {meta(1, 1, nullptr, 2.5), "invalid type: floating point `2.5`, expected i64"},
        {meta(1, 1, 7), "invalid type: integer `7`, expected a string"},
        {Json::array({1}), "invalid length 1, expected struct FloatMeta with 5 elements"},
        {Json("x"), "invalid type: string \"x\", expected struct FloatMeta"},
    };
    for (const Case& c : cases) {
        const auto read = readFloatMeta(c.meta);
        ASSERT_FALSE(read) << c.meta.dump();
        EXPECT_EQ(read.error(), c.error) << c.meta.dump();
    }
    // By position: width 5, height 6, page -2, kind "panel", live false. A negative page passes
    // the reader; it is float_go_to_source that ignores it.
    const auto array = readFloatMeta(Json::array({5, 6, -2, "panel", false}));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->page, -2);
    EXPECT_EQ(array->kind, "panel");
    EXPECT_EQ(array->live, false);

    FloatHost f;
    const Answer refused =
        f.call("create_float_window", Json{{"imageDataUrl", ""}, {"meta", Json{{"width", 1}}}});
    EXPECT_FALSE(refused.ok);
    // The command passes on the reader's message behind the names of the argument and the command.
    EXPECT_EQ(refused.text, "invalid args `meta` for command `create_float_window`: missing "
                            "field `height`");
    // One byte over the limit. The meta is valid, so the length of the picture is the only reason
    // left to refuse.
    const Answer tooBig = f.call(
        "create_float_window",
        Json{{"imageDataUrl", std::string(kMaxFloatImageBytes + 1, 'a')}, {"meta", meta(1, 1)}});
    EXPECT_FALSE(tooBig.ok);
    // Both refusals must come before anything is set up: no window is open and no page is
    // recorded.
    EXPECT_TRUE(f.floats()->labels().empty());
    EXPECT_TRUE(f.state()->pages.empty());
}

TEST(FloatWindows, PanelFloatsAreListedForSidecarEventsUntilTheyClose)
{
    FloatHost f;
    // The capital letter shows that the list, like the window sizes, goes by the kind in any
    // letter case.
    const std::string panel = f.open(meta(200, 100, "Panel"));
    const std::string text = f.open(meta(200, 100, "text"));
    EXPECT_TRUE(f.panels->contains(QString::fromStdString(panel)));
    EXPECT_FALSE(f.panels->contains(QString::fromStdString(text)));
    // Called from the main window, which names the float by id; close_this_float goes by the
    // calling window instead.
    EXPECT_TRUE(f.call("close_float_window", Json{{"id", panel}}).ok);
    f.awaitClosed(panel);
    EXPECT_FALSE(f.panels->contains(QString::fromStdString(panel)));
    // Closing one float leaves the other open.
    EXPECT_TRUE(f.window(text));
}

TEST(FloatWindows, GoToSourceNeedsAPageOfOneOrMore)
{
    FloatHost f;
    auto main = f.listen(QStringLiteral("main"));
    const std::string none = f.open(meta(10, 10));
    const std::string zero = f.open(meta(10, 10, nullptr, 0));
    const std::string two = f.open(meta(10, 10, nullptr, 2));
    // A float without a page is stored as -1, so it falls under the same "below one" rule as page
    // 0.
    EXPECT_EQ(f.state()->pages[none], -1);
    for (const std::string& label : {none, zero, two}) {
        const Answer answer =
            f.call("float_go_to_source", Json::object(), QString::fromStdString(label));
        // All three calls succeed with null, even the two that send nothing, so only the events
        // tell them apart.
        EXPECT_TRUE(answer.ok && answer.text == "null") << answer.text;
    }
    // Gives a wrongly sent event time to arrive, as the check below is also about events that must
    // be absent.
    FloatHost::pump(50);
    std::vector<std::string> navigations;
    for (const std::string& event : *main) {
        if (event.rfind("float-navigate-to-page", 0) == 0)
            navigations.push_back(event);
    }
    EXPECT_EQ(navigations, std::vector<std::string>{"float-navigate-to-page 2"});
}

TEST(FloatWindows, CommandsOnTheCallingWindowRefuseEveryWindowButAFloat)
{
    FloatHost f;
    // The calls go out under the default label "main", and the refusal names the command that was
    // tried.
    for (const char* name : {"close_this_float", "float_get_bounds", "float_go_to_source"}) {
        const Answer answer = f.call(name, Json::object());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, std::string("only a float window can call ") + name);
    }
    // Kept out of the loop because this command is given an argument.
    const Answer live = f.call("set_float_live", Json{{"live", true}});
    EXPECT_EQ(live.text, "only a float window can call set_float_live");
    // No float-9 was ever opened. The refusal rests on the caller's label alone, so a float cannot
    // open further floats.
    const Answer fromFloat =
        f.call("create_float_window", Json{{"imageDataUrl", ""}, {"meta", meta(1, 1)}},
               QStringLiteral("float-9"));
    EXPECT_EQ(fromFloat.text, "Command create_float_window not allowed in window float-9");
}

TEST(FloatWindows, SetBoundsRoundsAndKeepsSidesBetween64And16384)
{
    FloatHost f;
    const std::string label = f.open(meta(300, 80, "text"));
    const QString caller = QString::fromStdString(label);
    struct Case
    {
        Json bounds;
        QRect expected;
    };
    // Halves round away from zero: 10.5 becomes 11 and -20.5 becomes -21. Sides are then held in
    // range: 10 rises to 64, 1e9 drops to 16384, while 64.5 becomes 65 and 300.4 becomes 300.
    // Positions may be negative.
    const Case cases[] = {
        {Json{{"x", 10.5}, {"y", -20.5}, {"width", 10}, {"height", 300.4}},
         QRect(11, -21, 64, 300)},
        {Json{{"x", 0}, {"y", 0}, {"width", 1e9}, {"height", 64.5}}, QRect(0, 0, 16384, 65)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(f.call("float_set_bounds", Json{{"bounds", c.bounds}}, caller).ok);
        QWidget* window = f.window(label);
        EXPECT_EQ(QRect(window->pos(), window->size()), c.expected) << c.bounds.dump();
    }
    // Reads back the second case, so the answer has to show the limited sizes and not those asked
    // for.
    const Answer bounds = f.call("float_get_bounds", Json::object(), caller);
    ASSERT_TRUE(bounds.ok);
    const Json got = Json::parse(bounds.text);
    EXPECT_EQ(got["width"], 16384.0);
    EXPECT_EQ(got["height"], 65.0);
    // All four numbers are required; a missing height is an error and does not mean "keep the
    // present one".
    const Answer missing = f.call(
        "float_set_bounds", Json{{"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}}}}, caller);
    EXPECT_EQ(missing.text,
              "invalid args `bounds` for command `float_set_bounds`: missing field `height`");
}

TEST(FloatWindows, ClosingDropsTheSceneRecordAndLaterUpdatesEmitNothing)
{
    FloatHost f;
    const std::string label = f.open(meta(100, 50));
    // Puts a scene record in place directly, without a push, so that the test covers only what
    // closing removes.
    f.state()->scenes[label] = FloatScene{"main", "{}", std::nullopt, 1};
    ASSERT_TRUE(f.call("close_this_float", Json::object(), QString::fromStdString(label)).ok);
    f.awaitClosed(label);
    EXPECT_EQ(f.state()->scenes.count(label), 0u);
    EXPECT_EQ(f.state()->pages.count(label), 0u);

    // Listens under the label of the closed float, so an event still sent to that label would be
    // caught.
    auto seen = f.listen(QString::fromStdString(label));
    // An update for a float that is gone is no error: the page may have been closed while the
    // command was on its way. It answers null and sends nothing.
    const Answer update =
        f.call("update_float_window",
               Json{{"id", label}, {"imageDataUrl", "data:y"}, {"meta", meta(1, 1)}});
    EXPECT_TRUE(update.ok && update.text == "null") << update.text;
    EXPECT_TRUE(f.call("close_float_window", Json{{"id", label}}).ok); // unknown: nothing
    FloatHost::pump(50);
    EXPECT_TRUE(seen->empty());
}

TEST(FloatWindows, UpdatesReachTheirFloatAlone)
{
    FloatHost f;
    const std::string one = f.open(meta(100, 50));
    const std::string two = f.open(meta(100, 50));
    // Stand-ins for the two pages, put in place after the windows' own channels.
    auto seenOne = f.listen(QString::fromStdString(one));
    auto seenTwo = f.listen(QString::fromStdString(two));
    ASSERT_TRUE(f.call("update_float_window",
                       Json{{"id", two}, {"imageDataUrl", "data:z"}, {"meta", meta(4, 5)}})
                    .ok);
    FloatHost::pump(50);
    // Only the update counts: each page's own load delivers the opening picture as well.
    const auto updates = [](const std::vector<std::string>& seen) {
        std::vector<std::string> out;
        for (const std::string& event : seen) {
            // The opening picture is another data URL, so this text picks out the update alone.
            if (event.find("data:z") != std::string::npos)
                out.push_back(event);
        }
        return out;
    };
    EXPECT_TRUE(updates(*seenOne).empty());
    // The event has the same form as an image float's boot value: the data URL and the meta, with
    // 4 and 5 as doubles.
    EXPECT_EQ(
        updates(*seenTwo),
        std::vector<std::string>{"float-content {\"dataUrl\":\"data:z\",\"meta\":{\"width\":4.0,"
                                 "\"height\":5.0,\"page\":null,\"kind\":null}}"});
}

TEST(FloatWindows, CloseAllWithNoFloatsStillEmptiesTheMapsAndTheList)
{
    FloatHost f;
    // These entries have no window behind them, so no closing window can clear them; the command
    // has to empty the maps and the list itself.
    f.state()->pages["float-7"] = 3;
    f.state()->scenes["float-7"] = FloatScene{};
    f.panels->add(QStringLiteral("float-7"));
    EXPECT_TRUE(f.call("float_close_all", Json::object()).ok);
    EXPECT_TRUE(f.state()->pages.empty());
    EXPECT_TRUE(f.state()->scenes.empty());
    EXPECT_FALSE(f.panels->contains(QStringLiteral("float-7")));
    // The counter holds the number the next float will get, so it is 1 when none has been opened.
    EXPECT_EQ(f.state()->counter, 1u);
}

TEST(FloatWindows, ClosingTheFloatsIsTheFirstMainWindowDestroyedHook)
{
    guiApp();
    Host host;
    // Each hook notes whether the floats had been closed (their maps emptied) before it ran.
    std::vector<bool> floatsGone;
    const auto note = [&] {
        floatsGone.push_back(host.states.find<FloatWindowsState>()->pages.empty());
    };
    // The same check is registered before and after the floats' own hook. The first can only see
    // an empty map if registerFloatWindows puts its hook in front of those already there.
    host.onMainWindowDestroyed(note);
    ASSERT_TRUE(registerFloatWindows(host).ok());
    host.onMainWindowDestroyed(note);
    // Without this entry the map would be empty from the start and both checks would pass even if
    // no hook had run.
    host.states.find<FloatWindowsState>()->pages["float-1"] = 1;
    host.runMainWindowDestroyedHooks();
    EXPECT_EQ(floatsGone, (std::vector<bool>{true, true}));
    host.runExitHooks();
}

} // namespace

// The scene store of live floats.

namespace {

// The arguments of a scene push. A null id means the calling float, so the main window has to give
// one. baseGen is left out and added by the test that needs it.
Json push(const Json& body, Json id = nullptr, const char* origin = "main")
{
    return Json{{"id", id}, {"origin", origin}, {"body", body}, {"simTransfer", nullptr}};
}

// The scene packets among the events a window received.
std::vector<Json> scenePackets(const std::vector<std::string>& events, const char* name)
{
    std::vector<Json> out;
    // The space ends the event name, so a longer name that begins the same way does not match, and
    // what follows it is the JSON payload.
    const std::string prefix = std::string(name) + " ";
    for (const std::string& event : events) {
        if (event.rfind(prefix, 0) == 0)
            out.push_back(Json::parse(event.substr(prefix.size())));
    }
    return out;
}

// Waits about a second at most for that many events of whatever name, and returns quietly if they
// do not come; the callers then check the packets.
void awaitEvents(const std::shared_ptr<std::vector<std::string>>& seen, std::size_t count)
{
    for (int i = 0; i < 200 && seen->size() < count; ++i)
        FloatHost::pump(5);
}

} // namespace

TEST(FloatScenes, GenerationsCountPerFloatAndTravelToTheOtherSide)
{
    FloatHost f;
    const std::string label = f.open(meta(300, 80, "text"));
    const QString qlabel = QString::fromStdString(label);
    auto main = f.listen(QStringLiteral("main"));
    auto fl = f.listen(qlabel);

    // The push answers with the new generation, which is 1 for the first scene of a float.
    const Answer first = f.call("float_cad_push_scene", push(Json{{"html", "a"}}, label));
    EXPECT_EQ(first.text, "1");
    // The float passes no id: its own record, its packet to the main window.
    Json fromFloat = push(Json{{"html", "ab"}}, nullptr, "float");
    fromFloat["baseGen"] = 1;
    // The float and the main window count in one series for the same float, so this push gets 2
    // although it is the float's first.
    const Answer second = f.call("float_cad_push_scene", fromFloat, qlabel);
    EXPECT_EQ(second.text, "2");
    awaitEvents(main, 1);
    awaitEvents(fl, 1);

    const auto toFloat = scenePackets(*fl, "float-cad-scene");
    // Just one packet: the float gets the main window's push and not an echo of its own, and the
    // main window likewise sees only generation 2.
    ASSERT_EQ(toFloat.size(), 1u);
    EXPECT_EQ(toJsonText(toFloat[0]), R"({"id":")" + label +
                                          R"(","gen":1,"origin":"main",)"
                                          R"("body":{"html":"a"},"pull":false})");
    const auto toMain = scenePackets(*main, "float-cad-scene");
    ASSERT_EQ(toMain.size(), 1u);
    // baseGen is handed on as the float gave it. The packet above has no such field because that
    // push did not carry one.
    EXPECT_EQ(toJsonText(toMain[0]), R"({"id":")" + label +
                                         R"(","gen":2,"origin":"float","baseGen":1,)"
                                         R"("body":{"html":"ab"},"pull":false})");

    // A null id from the float means its own record, which now holds the later body in place of
    // the first.
    const Answer got = f.call("float_cad_get_scene", Json{{"id", nullptr}}, qlabel);
    EXPECT_EQ(Json::parse(got.text)["body"], (Json{{"html", "ab"}}));
    EXPECT_EQ(Json::parse(got.text)["gen"], 2);
}

TEST(FloatScenes, BodiesOverTheEventLimitArePulled)
{
    FloatHost f;
    const std::string label = f.open(meta(300, 80, "sheet"));
    auto fl = f.listen(QString::fromStdString(label));
    // {"t":"..."} is 8 bytes around the string.
    const std::string fits(kScenePullFromBytes - 8, 'x');
    // One byte more than the string above. With the 8 bytes around it, the first body is exactly
    // kScenePullFromBytes long and still travels in the event, while this one is a byte over.
    const std::string over(kScenePullFromBytes - 7, 'x');
    ASSERT_EQ(toJsonText(Json{{"t", fits}}).size(), kScenePullFromBytes);
    EXPECT_EQ(f.call("float_cad_push_scene", push(Json{{"t", fits}}, label)).text, "1");
    EXPECT_EQ(f.call("float_cad_push_scene", push(Json{{"t", over}}, label)).text, "2");
    awaitEvents(fl, 2);
    const auto packets = scenePackets(*fl, "float-cad-scene");
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]["body"]["t"], fits);
    EXPECT_EQ(packets[0]["pull"], false);
    // The packet for the large body only announces it: there is no body field, and pull is true to
    // tell the receiver to fetch it.
    EXPECT_FALSE(packets[1].contains("body"));
    EXPECT_EQ(packets[1]["pull"], true);
    // Fetching returns the whole body whatever its size, with pull false because nothing is left
    // to fetch.
    const Json got = Json::parse(f.call("float_cad_get_scene", Json{{"id", label}}).text);
    EXPECT_EQ(got["body"]["t"], over);
    EXPECT_EQ(got["pull"], false);
}

TEST(FloatScenes, ClaimsReachBothSidesAndKeysStayWithTheirFloat)
{
    FloatHost f;
    const std::string one = f.open(meta(300, 80, "text"));
    const std::string two = f.open(meta(300, 80, "text"));
    auto main = f.listen(QStringLiteral("main"));
    auto fl = f.listen(QString::fromStdString(one));
    // A push goes to the other side only, but a claim goes to both, the claiming side included,
    // with the same text.
    ASSERT_TRUE(
        f.call("float_cad_claim_sim", Json{{"id", one}, {"origin", "main"}, {"kind", "physics"}})
            .ok);
    awaitEvents(main, 1);
    awaitEvents(fl, 1);
    const std::string claim = R"({"id":")" + one + R"(","origin":"main","kind":"physics"})";
    ASSERT_EQ(scenePackets(*main, "float-cad-sim").size(), 1u);
    EXPECT_EQ(toJsonText(scenePackets(*main, "float-cad-sim")[0]), claim);
    ASSERT_EQ(scenePackets(*fl, "float-cad-sim").size(), 1u);
    EXPECT_EQ(toJsonText(scenePackets(*fl, "float-cad-sim")[0]), claim);

    // A float names only itself; a key with no open float stores nothing.
    const QString caller = QString::fromStdString(two);
    for (const char* name : {"float_cad_push_scene", "float_cad_get_scene"}) {
        // The second float names the first one's id. Reading is refused just like writing.
        const Answer foreign = f.call(name, push(Json::object(), one, "float"), caller);
        EXPECT_FALSE(foreign.ok) << name;
    }
    EXPECT_FALSE(f.call("float_cad_claim_sim",
                        Json{{"id", one}, {"origin", "float"}, {"kind", "fluid"}}, caller)
                     .ok);
    // With an unknown label, or no id from the main window, there is no float to store under. The
    // answer is null, not an error, and no record is made.
    EXPECT_EQ(f.call("float_cad_push_scene", push(Json::object(), "float-99")).text, "null");
    EXPECT_EQ(f.call("float_cad_push_scene", push(Json::object())).text, "null");
    EXPECT_EQ(f.state()->scenes.size(), 0u);

    // Still generation 1, so neither the claim nor the refused pushes used up a number.
    ASSERT_EQ(f.call("float_cad_push_scene", push(Json::object(), one)).text, "1");
    ASSERT_TRUE(f.call("close_float_window", Json{{"id", one}}).ok);
    f.awaitClosed(one);
    // The record goes with the window, and a late push under the old id must not bring it back.
    EXPECT_EQ(f.call("float_cad_get_scene", Json{{"id", one}}).text, "null");
    EXPECT_EQ(f.call("float_cad_push_scene", push(Json::object(), one)).text, "null");
}

TEST(FloatScenes, PushesFromTwoThreadsGetDistinctGenerations)
{
    FloatHost f;
    const std::string label = f.open(meta(300, 80, "text"));
    // Runs on each of the two threads. The replies hold the local mutex and counter by reference,
    // so the function may not return before all 1000 have been answered.
    const auto pushes = [&](const QString& caller, Json id, std::vector<std::uint64_t>& gens) {
        std::mutex mutex;
        std::size_t answered = 0;
        for (int i = 0; i < 1000; ++i) {
            auto reply = std::make_shared<Reply>([&](bool ok, std::string text) {
                std::lock_guard lock(mutex);
                // A refused or null answer still counts as answered, so the wait ends, but it adds
                // no generation and the total below comes out short.
                if (ok && text != "null")
                    gens.push_back(std::stoull(text));
                ++answered;
            });
            f.host.commands.dispatch(
                Call{"float_cad_push_scene", push(Json{{"i", i}}, id), caller, reply},
                f.host.runtime);
        }
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (answered == 1000)
                    return;
            }
            // Sleeps instead of handling events, because this is a worker thread; the test thread
            // does the event handling.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    std::vector<std::uint64_t> a, b;
    // Tells the test thread when both workers have finished. Joining them straight away would
    // block it, and events sent to the windows would pile up unhandled.
    std::atomic<int> done{0};
    std::thread fromMain([&] {
        pushes(QStringLiteral("main"), label, a);
        ++done;
    });
    std::thread fromFloat([&] {
        pushes(QString::fromStdString(label), nullptr, b);
        ++done;
    });
    while (done < 2)
        FloatHost::pump(5);
    fromMain.join();
    fromFloat.join();
    // A generation given out twice would fall together in the set and leave fewer than 2000.
    std::set<std::uint64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 2000u);
    // As numbering starts at 1, 2000 different values with 2000 as the highest leave no gap: each
    // push got its own number and none was skipped.
    EXPECT_EQ(*all.rbegin(), 2000u);
    // The stored record ends at the highest number, so a slower push with a lower generation did
    // not overwrite it.
    EXPECT_EQ(f.state()->scenes[label].gen, 2000u);
}
