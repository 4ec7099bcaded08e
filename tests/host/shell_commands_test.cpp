// Opening, trashing and starting from items, against a temporary HOME with a recorder program
// registered as the default handler through xdg-mime (generic desktop, xdg-open).

#include "app/host.h"
#include "files/fs_ops.h"
#include "items/area.h"
#include "items/shell.h"
#include "platform/detached_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace vantrel;
using namespace vantrel::items;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives `Shell` with real files and child processes, and judges it by the returned text, the log
// on stderr and what ends up on disk. The `Desktop` fixture moves HOME and the XDG folders into a
// temporary tree, installs the recorder there and gives the `Shell` one allowed root, `data`. An
// opened or launched program runs detached, so a test polls for `args.log` after the call has
// returned. The tests without the fixture check two plain functions and the command route through
// `app::Host`, where the answer arrives through a reply callback.
QGuiApplication& guiApp();

namespace {

// A file that cannot be opened reads as an empty string, so a wait that ran out shows up as a
// failed comparison in the caller.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode is set. Setting the mode afterwards makes it exact whatever the umask is.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644))
{
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// Waits for a file the recorder writes (it runs detached, after the answer).
std::string waitForFile(const fs::path& path)
{
    // Gives up after 200 rounds of at least 50 ms, about ten seconds, and then returns whatever
    // `readAll` finds. Qt events are handled in between, so work queued on this thread can go on.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(50ms);
    }
    // Python's open with 'w' creates the file before any text is in it, so its existence alone
    // does not mean the content is there.
    std::this_thread::sleep_for(100ms); // the recorder closes its file
    return readAll(path);
}

// A private HOME and XDG folders, a generic desktop, and the recorder as the handler of
// text/plain, http and https. The recorder writes its arguments one per line to args.log and
// the descriptors it found open above 2 and any VANTREL_ variable to extra.log.
class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guiApp();
        root = fs::path(m_dir.path().toStdString());
        data = root / "data";
        fs::create_directories(data / "d");
        fs::create_directories(root / "config");
        fs::create_directories(root / "share/applications");
        // The xdg tools recognise a desktop by such variables. Removing them forces the generic
        // path, whatever session the tests are run from.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"})
            keep(name, nullptr);
        keep("HOME", root.c_str());
        // `xdg-mime` stores the chosen default under XDG_CONFIG_HOME. XDG_DATA_HOME is where the
        // desktop entry below is found and where the trash test looks for its Trash folder.
        keep("XDG_CONFIG_HOME", (root / "config").c_str());
        keep("XDG_DATA_HOME", (root / "share").c_str());
        // The generic `xdg-open` wants a display before it uses a desktop entry, and
        // WAYLAND_DISPLAY was just removed. The recorder never connects to it, so the fallback
        // need not exist.
        keep("DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":99");

        recorder = data / "recorder";
        // The script finds its folder from argv[0], so both logs land in `data`. It lists
        // descriptors before opening a log of its own, and finishes `extra.log` before it creates
        // `args.log`, so waiting for `args.log` covers both.
        writeFile(recorder,
                  "#!/usr/bin/python3\n"
                  "import os, sys\n"
                  "extra = []\n"
                  "for fd in range(3, 1024):\n"
                  "    try:\n"
                  "        os.fstat(fd)\n"
                  "        extra.append('fd %d' % fd)\n"
                  "    except OSError:\n"
                  "        pass\n"
                  "extra += ['env ' + k for k in os.environ if k.startswith('VANTREL_')]\n"
                  "here = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
                  "with open(os.path.join(here, 'extra.log'), 'w') as f:\n"
                  "    f.write(''.join(line + '\\n' for line in extra))\n"
                  "with open(os.path.join(here, 'args.log'), 'w') as f:\n"
                  "    f.write(''.join(a + '\\n' for a in sys.argv[1:]))\n",
                  fs::perms(0755));
        writeFile(root / "share/applications/vantrel-recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                      " %u\nMimeType=text/plain;x-scheme-handler/http;x-scheme-handler/https;\n");
        const std::string registerIt =
            "xdg-mime default vantrel-recorder.desktop text/plain x-scheme-handler/http "
            "x-scheme-handler/https";
        // A failure here skips the test body, which would otherwise wait for a handler that was
        // never registered.
        ASSERT_EQ(std::system(registerIt.c_str()), 0);

        // The `Shell` gets a callable that returns this same shared object, so a grant made in the
        // middle of a test counts for the next call.
        roots = std::make_shared<files::AllowedRoots>(std::vector<fs::path>{data}, std::nullopt);
        shell = std::make_unique<Shell>([this] { return roots; });
    }

    void TearDown() override
    {
        // Restores in the order of saving, which is right as long as a name is kept once per test.
        // After a second `keep` of the same name, the value set by the first would be the one left
        // behind.
        for (auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // A null `value` removes the variable. The old value is copied into a string because the
    // pointer from getenv may not survive the change, and an empty optional records that the
    // variable was not set, which differs from set but empty.
    void keep(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    fs::path root, data, recorder;
    std::shared_ptr<files::AllowedRoots> roots;
    std::unique_ptr<Shell> shell;

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(LinkScheme, SchemesAndPaths)
{
    // The scheme comes back in lower case. It must start with a letter, so `1a:x` has none, and
    // may contain `+` but not `_`. A single letter before the colon, as in a drive path, does not
    // count either.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://example.org/x", "http"}, {"mailto:a@b.c", "mailto"}, {"ftp://x", "ftp"},
        {"C:\\Users", ""},                {"/home/u/a:b", ""},        {"1a:x", ""},
        {"web+app:x", "web+app"},         {"a_b:x", ""},              {"notes.txt", ""},
    };
    for (const auto& [text, scheme] : cases)
        EXPECT_EQ(linkScheme(text), scheme) << text;
}

TEST_F(Desktop, WebLinkInCapitalsReachesTheDefaultHandler)
{
    // An empty answer means success. The spaces around the link are ignored, and the log is
    // searched for host and path alone because the spelling of the scheme may change on the way.
    EXPECT_EQ(shell->open("  HTTP://example.org/x "), "");
    EXPECT_NE(waitForFile(data / "args.log").find("example.org/x"), std::string::npos);
}

TEST_F(Desktop, OtherSchemesAreRefusedAndLogged)
{
    testing::internal::CaptureStderr();
    const std::string answer = shell->open("ftp://x");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "Links using \"ftp:\" cannot be opened from Vantrel.");
    EXPECT_NE(log.find("[shell_open] refused scheme ftp"), std::string::npos) << log;
    EXPECT_EQ(shell->open("javascript:alert(1)"),
              "Links using \"javascript:\" cannot be opened from Vantrel.");
}

TEST_F(Desktop, GrantedFileOpensInItsCanonicalForm)
{
    const fs::path outside = root / "outside";
    fs::create_directories(outside / "d");
    writeFile(outside / "notes.txt", "plain words\n");
    // The `d/..` step needs the folder `d` to exist in order to resolve. The refusal repeats this
    // spelling as it was sent, not the resolved path.
    const std::string asSent = (outside / "d/../notes.txt").string();
    EXPECT_EQ(shell->open(asSent), "path not allowed: " + asSent);
    // The grant names the plain path, yet the spelling with `..` is then accepted, so the check
    // works on the resolved file.
    roots->grant((outside / "notes.txt").string());
    EXPECT_EQ(shell->open(asSent), "");
    const std::string got = waitForFile(data / "args.log");
    EXPECT_NE(got.find((outside / "notes.txt").string()), std::string::npos) << got;
    EXPECT_EQ(got.find(".."), std::string::npos) << got;
}

TEST_F(Desktop, PathFailuresAndProgramsAreRefused)
{
    const std::string missing = (data / "gone.txt").string();
    EXPECT_EQ(shell->open(missing), missing + ": No such file or directory");
    // This script and the desktop entry have no execute bit and are still refused. `tool` and
    // `blob` cover files that carry the bit.
    writeFile(data / "run.sh", "#!/bin/sh\ntouch " + (root / "ran").string() + "\n");
    writeFile(data / "app.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
    writeFile(data / "tool", "#!/bin/sh\n", fs::perms(0755));
    // The literal is split because `b` is a hex digit and would otherwise be read as part of the
    // escape `\x03`. The length 10 is four escaped bytes plus the six letters.
    writeFile(data / "blob", std::string("\x7f\x01\x02\x03" "binary", 10), fs::perms(0755));
    for (const char* name : {"run.sh", "app.desktop", "tool", "blob"})
        EXPECT_EQ(shell->open((data / name).string()),
                  std::string(name) + " is a program: start it from an app item.");
    // A script started by mistake would run detached, so it gets time to create `ran` before its
    // absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(Desktop, TrashMovesIntoTheHomeTrashOnlyWhereThePageMayWrite)
{
    const fs::path doomed = data / "doomed.txt";
    writeFile(doomed, "bye\n");
    EXPECT_TRUE(shell->trash(doomed.string()));
    EXPECT_FALSE(fs::exists(doomed));
    // The freedesktop layout keeps the file under `files` and its original path under `info`, in a
    // record of the same name plus `.trashinfo`.
    const fs::path trash = root / "share/Trash";
    EXPECT_TRUE(fs::exists(trash / "files/doomed.txt"));
    const std::string info = readAll(trash / "info/doomed.txt.trashinfo");
    EXPECT_NE(info.find("Path=" + doomed.string()), std::string::npos) << info;

    // Lies inside the temporary tree but beside `data`, so it is outside the allowed root.
    const fs::path outside = root / "keep.txt";
    writeFile(outside, "stay\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shell->trash(outside.string()));
    EXPECT_FALSE(shell->trash((data / "missing.txt").string()));
    EXPECT_FALSE(shell->trash(data.string())); // the root itself
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(data));
    EXPECT_NE(log.find("Failed to trash item: write path not allowed: "), std::string::npos);
    EXPECT_NE(log.find("Failed to trash item: " + (data / "missing.txt").string() +
                       ": No such file or directory"),
              std::string::npos)
        << log;
}

TEST_F(Desktop, LaunchPassesEachArgumentAsOneWithNoShellAndNoExtraDescriptors)
{
    ::setenv("VANTREL_SECRET_MARK", "1", 1);
    const fs::path pwned = root / "pwned";
    // Through a shell the first argument would create `pwned`. The second looks like an option and
    // the third is empty; both must arrive as they are.
    const std::vector<std::string> args = {"x; touch " + pwned.string(), "-o", ""};
    EXPECT_EQ(shell->launch(recorder.string(), args), "");
    ::unsetenv("VANTREL_SECRET_MARK");
    // One line per argument: the last two line feeds end `-o` and the empty argument.
    EXPECT_EQ(waitForFile(data / "args.log"), "x; touch " + pwned.string() + "\n-o\n\n");
    EXPECT_EQ(readAll(data / "extra.log"), "");
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(Desktop, LaunchRefusals)
{
    // The execute bit is set, but there is neither a `#!` line nor a binary header, so exec itself
    // refuses the file. A shell would have tried to run it.
    writeFile(data / "script.bat", "echo hi\r\n", fs::perms(0755));
    const std::string bat = (data / "script.bat").string();
    // Arguments are counted from 1 in the answer, so the NUL in the second of two is reported as
    // argument 2. The explicit length 3 keeps the string from ending at that NUL.
    const struct
    {
        std::string path;
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {"  ", {}, "path is required"},
        {recorder.string(), {"a", std::string("b\0c", 3)}, "argument 2 contains a NUL character"},
        {"/bin/sh", {"-c", "true"}, "path not allowed: /bin/sh"},
        {bat, {}, bat + ": Exec format error"},
        {(data / "none").string(), {}, (data / "none").string() + ": No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell->launch(c.path, c.args), c.answer) << c.path;
}

TEST(ChildEnvironment, DropsTheHostsPrivateEntries)
{
    // The prefix counts only at the start of an entry, so `MY_VANTREL_X` stays. The remaining
    // entries keep their order.
    EXPECT_EQ(platform::childEnvironment({"PATH=/bin", "VANTREL_SYNC=1",
                                          "QTWEBENGINE_REMOTE_DEBUGGING=9222", "HOME=/h",
                                          "MY_VANTREL_X=1"}),
              (std::vector<std::string>{"PATH=/bin", "HOME=/h", "MY_VANTREL_X=1"}));
}

TEST(ShellCommands, ArgumentsAreCheckedByTheReader)
{
    guiApp();
    app::Host host;
    ASSERT_TRUE(items::registerItems(host).ok());
    auto call = [&](const char* name, Json args) {
        // Shared with the callback, so a reply that comes after the wait below has run out still
        // has a valid promise to set.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        auto reply = std::make_shared<app::Reply>([promise](bool ok, std::string text) {
            promise->set_value((ok ? "" : "rejected: ") + text);
        });
        host.commands.dispatch({name, std::move(args), QStringLiteral("main"), reply},
                               host.runtime);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (future.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return future.wait_for(0s) == std::future_status::ready ? future.get() : "<none>";
    };
    // `rfind` with position 0 yields 0 exactly when the text starts with the prefix, which leaves
    // the rest of the message open.
    EXPECT_EQ(call("launch_app", Json{{"path", "/x"}, {"args", 5}})
                  .rfind("rejected: invalid args `args` for command `launch_app`", 0),
              0u);
    // Answers are JSON text, hence the quotes inside the expected string. A refusal by the shell
    // is a normal answer, while an argument of the wrong type is rejected.
    EXPECT_EQ(call("launch_app", Json{{"path", " "}}), "\"path is required\"");
    // Without a file service nothing is allowed.
    EXPECT_EQ(call("shell_open", Json{{"path", "/etc/passwd"}}),
              "\"path not allowed: /etc/passwd\"");
    EXPECT_EQ(call("trash_item", Json{{"path", "/nope/x"}}), "false");
    EXPECT_EQ(call("shell_open", Json{{"path", 3}}).rfind("rejected: invalid args `path`", 0), 0u);
    host.runExitHooks();
}

} // namespace
