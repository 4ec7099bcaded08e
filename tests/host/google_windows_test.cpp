// Google and browser windows through the command registry, with real windows: labels, titles
// and sizes, refused apps and addresses, the sign-in's waiters and when it ends, and closing.
// The engine resolves no host name here, so no page reaches the network.

#include "app/channel.h"
#include "app/host.h"
#include "windows/embed_commands.h"
#include "windows/google_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::app;
using namespace vantrel::windows;

// Runs the window commands against real Qt windows inside the test process. GoogleHost registers
// the commands on a fresh host, dispatches them by name as the main window would, and collects
// each reply in a Pending. Windows and pages live on the test's own thread, so every wait has to
// keep pumping Qt's events or nothing would move. The tests then look windows up by label and
// inspect them directly. Qt allows one application object per process, so it comes from this
// shared function.
QGuiApplication& guiApp(); // clipboard_test.cpp

namespace {

// The text is JSON when ok is true and an error message otherwise, so it may be parsed only after
// checking ok.
struct Answer
{
    bool ok = false;
    std::string text;
};

// One command in flight; `done` tells whether it answered.
struct Pending
{
    // Guards the answer, so a reply may arrive from a thread other than the one that waits.
    std::mutex mutex;
    std::optional<Answer> answer;
    bool done()
    {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }
};

// A host with the window commands registered and a temporary app data folder. One per test keeps
// windows and sign-in waiters from leaking into the next.
class GoogleHost
{
public:
    GoogleHost()
    {
        // Must be set before the application object exists, as must the two environment variables,
        // which the engine reads when it starts. Later instances set them again without effect.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // Chromium does not start as root with its sandbox on, which is the usual case in a
        // container.
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--host-resolver-rules=\"MAP * ~NOTFOUND\"");
        guiApp();
        host.folders.appData = std::filesystem::path(home.path().toStdString());
        EXPECT_TRUE(registerEmbed(host).ok());
    }
    ~GoogleHost()
    {
        // The hooks answer waiting commands and close windows while the host is still alive, and
        // the pumping lets the events they queue be handled. One test runs them itself beforehand,
        // so they must bear a second call.
        host.runMainWindowDestroyedHooks();
        pump(50);
    }

    std::shared_ptr<Pending> start(const std::string& name, const Json& args)
    {
        auto pending = std::make_shared<Pending>();
        // The callback shares ownership of the pending answer, so a reply that comes after the
        // wait has given up still has somewhere to go.
        auto reply = std::make_shared<Reply>([pending](bool ok, std::string text) {
            std::lock_guard lock(pending->mutex);
            pending->answer = Answer{ok, std::move(text)};
        });
        host.commands.dispatch(Call{name, args, QStringLiteral("main"), reply}, host.runtime);
        return pending;
    }

    static Answer wait(const std::shared_ptr<Pending>& pending, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!pending->done()) {
            // An answer that never comes turns into a failed one after ms milliseconds, so the
            // test reports it and does not hang.
            if (clock.elapsed() > ms)
                return Answer{false, "no answer"};
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        std::lock_guard lock(pending->mutex);
        return *pending->answer;
    }

    // For commands expected to answer. A refusal such as {"opened": false} still counts as ok, and
    // only a command error fails here, giving a null Json.
    Json call(const std::string& name, const Json& args)
    {
        const Answer answer = wait(start(name, args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        return answer.ok ? Json::parse(answer.text) : Json();
    }

    // Runs for the full time with no condition. Tests use it before checking that something has
    // not happened.
    static void pump(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Pumps until `ready` holds or two seconds pass.
    template <typename F>
    static bool until(F ready)
    {
        // The condition is tried before any event is handled, so one that already holds returns at
        // once.
        QElapsedTimer clock;
        clock.start();
        while (!ready()) {
            if (clock.elapsed() > 2000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    std::shared_ptr<GoogleWindows> windows() { return host.states.find<GoogleWindows>(); }
    std::shared_ptr<GoogleSigninState> signin() { return host.states.find<GoogleSigninState>(); }
    QWidget* window(const std::string& label) { return windows()->find(label); }
    QWebEnginePage* page(const std::string& label)
    {
        // Null both while the window is missing and while it has no web view, so this can be
        // polled until the page is there.
        QWidget* w = window(label);
        auto* view = w ? w->findChild<QWebEngineView*>() : nullptr;
        return view ? view->page() : nullptr;
    }

    // Declared before host and so destroyed after it. The folder is removed only when the host
    // that uses it has gone.
    QTemporaryDir home;
    Host host;
};

TEST(GoogleWindows, OpenersNameTitleAndSizeTheirWindows)
{
    GoogleHost g;
    struct Case
    {
        const char* command;
        Json args;
        Json answer;
        const char* label;
        const char* title;
        QSize size;
    };
    // Labels come from the cleaned id: in "a.b c" the dot and the space become "-", an empty id
    // becomes "anon", and " Docs" is trimmed and lowercased to "docs". Drive has a label and a
    // larger size of its own.
    const Case cases[] = {
        {"open_browser_window", Json{{"id", "a.b c"}},
         Json{{"opened", true}, {"label", "browser-a-b-c"}}, "browser-a-b-c", "Browser",
         QSize(1000, 700)},
        {"open_browser_window", Json{{"id", ""}, {"url", " "}},
         Json{{"opened", true}, {"label", "browser-anon"}}, "browser-anon", "Browser",
         QSize(1000, 700)},
        {"open_google_app_window", Json{{"appId", " Docs"}}, Json{{"opened", true}},
         "google-app-docs", "Google Docs", QSize(900, 600)},
        {"open_google_app_window", Json{{"appId", "gmail"}, {"url", "https://mail.google.com/x"}},
         Json{{"opened", true}}, "google-app-gmail", "Gmail", QSize(900, 600)},
        {"open_google_app_window", Json{{"appId", "DRIVE"}}, Json{{"opened", true}},
         "google-drive", "Google Drive", QSize(1100, 760)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.call(c.command, c.args), c.answer) << c.args.dump();
        QWidget* window = g.window(c.label);
        ASSERT_TRUE(window) << c.label;
        EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(window->size(), c.size);
        EXPECT_EQ(window->parentWidget(), nullptr);
    }
    // The requested address is known without a finished load, so these checks need no network. A
    // blank url gives an empty page, and a missing one gives the app's own start page.
    EXPECT_EQ(g.page("browser-anon")->requestedUrl(), QUrl(QStringLiteral("about:blank")));
    EXPECT_EQ(g.page("google-app-docs")->requestedUrl(),
              QUrl(QStringLiteral("https://docs.google.com/document/")));
    EXPECT_EQ(g.page("google-drive")->requestedUrl(),
              QUrl(QStringLiteral("https://drive.google.com/drive/my-drive")));
    // One window per label: a second open focuses the first.
    QWidget* docs = g.window("google-app-docs");
    EXPECT_EQ(g.call("open_google_app_window", Json{{"appId", "docs"}}), (Json{{"opened", true}}));
    EXPECT_EQ(g.call("google_workspace_open_drive", Json::object()), (Json{{"opened", true}}));
    // The same pointer shows that the second call reused the window and did not replace it under
    // the same label.
    EXPECT_EQ(g.window("google-app-docs"), docs);
}

TEST(GoogleWindows, RefusedAppsAndAddressesOpenNothing)
{
    GoogleHost g;
    EXPECT_EQ(g.call("open_google_app_window", Json{{"appId", "maps"}}), (Json{{"opened", false}}));
    // The app is known but the address is not acceptable. The command refuses and does not fall
    // back to the app's start page.
    EXPECT_EQ(g.call("open_google_app_window", Json{{"appId", "docs"}, {"url", "file:///etc/passwd"}}),
              (Json{{"opened", false}}));
    // Schemes other than the web's, and a text with no scheme at all. The answer still carries the
    // label that the window would have had.
    for (const char* url : {"javascript:alert(1)", "vantrel://app/index.html", "file:///tmp", "nope"}) {
        EXPECT_EQ(g.call("open_browser_window", Json{{"id", "x"}, {"url", url}}),
                  (Json{{"opened", false}, {"label", "browser-x"}}))
            << url;
    }
    EXPECT_EQ(g.windows()->find("google-app-maps"), nullptr);
    EXPECT_EQ(g.windows()->find("google-app-docs"), nullptr);
    EXPECT_EQ(g.windows()->find("browser-x"), nullptr);
}

TEST(GoogleWindows, SigninEndsOnlyOnAMainFrameGooglePageOtherThanAccounts)
{
    struct Case
    {
        const char* url;
        bool ends;
    };
    // The host must end in ".google.com" with the dot, whatever its case. "evilgoogle.com" lacks
    // the dot, "google.com.evil.test" has it in the wrong place, and bare google.com has nothing
    // before it.
    for (const Case& c : {Case{"https://mail.google.com/mail/u/0/", true},
                          Case{"https://MyAccount.Google.com/", true},
                          Case{"https://accounts.google.com/v3/signin", false},
                          Case{"https://google.com/", false},
                          Case{"https://evilgoogle.com/", false},
                          Case{"https://google.com.evil.test/", false}}) {
        EXPECT_EQ(endsGoogleSignin(QUrl(QString::fromLatin1(c.url))), c.ends) << c.url;
    }
}

TEST(GoogleWindows, ConcurrentSigninsShareTheWindowAndHearItClose)
{
    GoogleHost g;
    auto first = g.start("google_workspace_signin", Json::object());
    auto second = g.start("google_workspace_signin", Json::object());
    // Waits for both the count and the window, since the commands have been started but not yet
    // answered.
    ASSERT_TRUE(g.until([&] { return g.signin()->waiting() == 2 && g.window("google-signin"); }));
    QWidget* window = g.window("google-signin");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sign in to Google"));
    EXPECT_EQ(window->size(), QSize(520, 660));
    // Gives a premature answer time to show itself before the check that the first command still
    // waits.
    g.pump(100);
    EXPECT_FALSE(first->done());
    // Closing the window ends the sign-in for everyone waiting, and each waiter gets its own
    // reply.
    window->close();
    EXPECT_EQ(GoogleHost::wait(first).text, R"({"signedIn":false})");
    EXPECT_EQ(GoogleHost::wait(second).text, R"({"signedIn":false})");
}

TEST(GoogleWindows, SigninFinishesOnAGooglePageAndClosesItsWindow)
{
    GoogleHost g;
    auto waiting = g.start("google_workspace_signin", Json::object());
    ASSERT_TRUE(g.until([&] { return g.page("google-signin") != nullptr; }));
    // The accounts page is part of signing in, so the command goes on waiting. No host name
    // resolves here, so the end of the sign-in below rests on the address navigated to and not on
    // a page that loaded.
    g.page("google-signin")->load(QUrl(QStringLiteral("https://accounts.google.com/v3/signin")));
    g.pump(300);
    EXPECT_FALSE(waiting->done());
    g.page("google-signin")->load(QUrl(QStringLiteral("https://myaccount.google.com/")));
    EXPECT_EQ(GoogleHost::wait(waiting).text, R"({"signedIn":true})");
    // The reply may come before the window has gone, so its closing is waited for separately.
    EXPECT_TRUE(g.until([&] { return g.window("google-signin") == nullptr; }));
}

TEST(GoogleWindows, TheMainWindowGoingAnswersWaitersAndClosesWindows)
{
    GoogleHost g;
    auto waiting = g.start("google_workspace_signin", Json::object());
    ASSERT_TRUE(g.until([&] { return g.window("google-signin") != nullptr; }));
    EXPECT_EQ(g.call("open_browser_window", Json{{"id", "b"}})["opened"], true);
    g.host.runMainWindowDestroyedHooks();
    EXPECT_EQ(GoogleHost::wait(waiting).text, R"({"signedIn":false})");
    // Looked up without further waiting, so the browser window must have left the list by the time
    // the sign-in is answered.
    EXPECT_EQ(g.window("browser-b"), nullptr);
}

TEST(GoogleWindows, FocusAndCloseTakeOnlyAuxiliaryLabels)
{
    GoogleHost g;
    // "main" is not an auxiliary label, so the command leaves that window alone. The next two
    // labels have an acceptable form but no window, and all three answer false without an error.
    EXPECT_EQ(g.call("close_aux_window", Json{{"label", "main"}}), Json(false));
    EXPECT_EQ(g.call("focus_aux_window", Json{{"label", "browser-q"}}), Json(false));
    EXPECT_EQ(g.call("close_aux_window", Json{{"label", "embed-google-none"}}), Json(false));
    EXPECT_EQ(g.call("open_browser_window", Json{{"id", "q"}})["opened"], true);
    // Spaces around a label are dropped before the lookup.
    EXPECT_EQ(g.call("focus_aux_window", Json{{"label", " browser-q "}}), Json(true));
    EXPECT_EQ(g.call("close_aux_window", Json{{"label", "browser-q"}}), Json(true));
    // The label may stay listed until pending events are handled. Only once it has gone must a
    // second close answer false.
    EXPECT_TRUE(g.until([&] { return g.window("browser-q") == nullptr; }));
    EXPECT_EQ(g.call("close_aux_window", Json{{"label", "browser-q"}}), Json(false));
}

} // namespace
