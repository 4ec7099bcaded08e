// The pure pieces of start-up and set-up: the globals script, the cache epoch, the restored
// window geometry, the smoke kinds, the asset lookup, the art folder and icon folder lookups.

#include "app/asset_scheme.h"
#include "app/cache_epoch.h"
#include "app/init_script.h"
#include "app/program_icon.h"
#include "app/setup.h"
#include "app/smoke.h"
#include "app/window_state.h"
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;
using namespace vantrel::app;

namespace {

// The name alone identifies the folder, so asking for the same name again empties the one before.
// Tests that loop over cases rely on this for a clean start.
fs::path freshDir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("vantrel-setup-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InitScript, EscapesPathsAndKeepsTheLineOrder)
{
    // Backslashes and quotes gain a backslash and a newline becomes `\n`, as any of them would
    // break the string literal. A carriage return is dropped and a tab passes through unchanged.
    EXPECT_EQ(jsStringEscape("a\\b\"c\nd\re\tf"), "a\\\\b\\\"c\\nde\tf");

    InitScriptValues values;
    values.syncPort = 41000;
    values.syncToken = "0123456789abcdef0123456789abcdef";
    // A quote, a backslash and a carriage return in one path show that the escaping is also
    // applied when the whole script is built.
    values.basePath = "/home/u/Odd \"Name\"\\x\r/VantrelFiles";
    values.artPath = "/opt/art";
    const std::string script = buildInitScript(values);
    // The whole text is compared, so a changed order or an extra line fails. The sidecar port and
    // the app data path are not set above and appear as 0 and an empty string; the smoke search
    // has no line at all until it is given a value.
    EXPECT_EQ(script,
              "window.__VANTREL_SYNC_PORT__ = 41000;\n"
              "window.__VANTREL_SYNC_TOKEN__ = \"0123456789abcdef0123456789abcdef\";\n"
              "window.__VANTREL_SIDECAR_PORT__ = 0;\n"
              "window.__VANTREL_PATH_SEP__ = \"/\";\n"
              "window.__VANTREL_PLATFORM__ = \"linux\";\n"
              "window.__VANTREL_BASE_PATH__ = \"/home/u/Odd \\\"Name\\\"\\\\x/VantrelFiles\";\n"
              "window.__VANTREL_ART_PATH__ = \"/opt/art\";\n"
              "window.__VANTREL_APP_DATA_PATH__ = \"\";\n");

    values.smokeSearch = "?case=1";
    EXPECT_NE(buildInitScript(values).find("window.__VANTREL_SMOKE_SEARCH__ = \"?case=1\";\n"),
              std::string::npos);
    // The guard ties the script to pages of the program's own `vantrel:` scheme.
    EXPECT_NE(guardForAppOrigin(script).find("window.location.protocol === 'vantrel:'"),
              std::string::npos);
}

TEST(CacheEpoch, WipesTheCachesOnceWhenTheEpochChanges)
{
    struct Case
    {
        std::optional<std::string> stored; // nothing: no epoch file
        bool wipes;
    };
    // A missing epoch file counts as a change, just like an older number. Blanks and newlines
    // around the stored number are ignored, so `1213` with a newline still matches and nothing is
    // wiped.
    for (const Case& c : {Case{std::nullopt, true}, Case{"1212", true}, Case{"1213\n", false},
                          Case{"  1213 ", false}}) {
        const fs::path dir = freshDir("epoch");
        const fs::path appData = dir / "data";
        const fs::path httpCache = dir / "cache" / "Cache";
        const fs::path codeCache = dir / "cache" / "Code Cache";
        fs::create_directories(httpCache / "sub");
        fs::create_directories(codeCache);
        // Without a stored epoch the data folder is not created either, so the code under test has
        // to make it before it can write the new number.
        if (c.stored) {
            fs::create_directories(appData);
            std::ofstream(appData / kCacheEpochFile) << *c.stored;
        }
        std::vector<std::string> lines;
        applyWebviewCacheEpoch({appData, {httpCache, codeCache}, ""},
                               [&](const std::string& line) { lines.push_back(line); });

        EXPECT_EQ(!fs::exists(httpCache) && !fs::exists(codeCache), c.wipes);
        if (c.wipes) {
            EXPECT_EQ(readText(appData / kCacheEpochFile), "1213");
            ASSERT_EQ(lines.size(), 1u);
            // With no earlier epoch the old value is empty, which leaves two spaces in a row:
            // `epoch  -> 1213`.
            EXPECT_EQ(lines[0], "[webview-cache] epoch " + c.stored.value_or("") +
                                    " -> 1213; HTTP/Code Cache wiped");
        } else {
            EXPECT_TRUE(lines.empty());
        }
        fs::remove_all(dir);
    }
}

TEST(WindowState, ParsesTheSavedRecordStrictly)
{
    // Fractions and negative positions are accepted, and an unknown field such as `extra` is
    // ignored.
    const auto good = window_state::parse(
        R"({"bounds":{"x":10.0,"y":-20.5,"width":800.0,"height":600.0},"maximized":true,)"
        R"("fullscreen":false,"extra":1})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->bounds.y, -20.5);
    EXPECT_TRUE(good->maximized);

    // In order: a missing height, a missing flag, a key given twice, a number written as a string,
    // a value that is no object, cut-off text and empty text. Many JSON parsers quietly keep one
    // of two equal keys, so the duplicate needs a check of its own.
    for (const char* bad : {
             R"({"bounds":{"x":1,"y":1,"width":800},"maximized":false,"fullscreen":false})",
             R"({"bounds":{"x":1,"y":1,"width":800,"height":600},"maximized":false})",
             R"({"bounds":{"x":1,"x":2,"y":1,"width":800,"height":600},"maximized":false,)"
             R"("fullscreen":false})",
             R"({"bounds":{"x":"1","y":1,"width":800,"height":600},"maximized":false,)"
             R"("fullscreen":false})",
             "[]", "{", ""}) {
        EXPECT_FALSE(window_state::parse(bad).ok()) << bad;
    }
}

TEST(WindowState, RestoresOnlyOntoAPresentMonitor)
{
    // Two monitors side by side: the second starts at x 1920, where the first ends, and reaches to
    // 3200.
    const std::vector<window_state::Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        window_state::Rect bounds;
        bool fits;
    };
    // What counts is the part of the window that lies on a monitor. At x -750 a window 800 wide
    // ends at 50, which is too little; at -700 and -500 an area of 100 by 100 remains, which is
    // enough. At 1870 the first monitor shows 50 px, but the second shows the other 750. A NaN
    // position must be refused outright, since every ordered comparison with it is false.
    const Case cases[] = {
        {{100, 100, 1400, 900}, true},
        {{1870, 100, 800, 600}, true},     // across both monitors
        {{-750, 100, 800, 600}, false},    // only 50 px on screen
        {{-700, -500, 800, 600}, true},    // 100 by 100 px on screen
        {{3150, 100, 800, 600}, false},    // 50 px onto the second monitor
        {{5000, 5000, 800, 600}, false},   // a monitor that is gone
        {{100, 100, 0.5, 600}, false},     // smaller than 1 px
        {{nan, 100, 800, 600}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_state::fitsMonitors(c.bounds, monitors), c.fits)
            << c.bounds.x << "," << c.bounds.y << " " << c.bounds.width << "x" << c.bounds.height;

    const fs::path dir = freshDir("restore");
    // The record asks for both states at once, so the restore has to settle on one of them.
    std::ofstream(dir / window_state::kFileName)
        << R"({"bounds":{"x":10,"y":10,"width":800,"height":600},"maximized":true,)"
           R"("fullscreen":true})";
    const auto restored = window_state::restore(dir, monitors);
    ASSERT_TRUE(restored.bounds.has_value());
    EXPECT_TRUE(restored.maximized);
    EXPECT_FALSE(restored.fullscreen) << "maximised wins over full screen";
    // The same saved record, but the only monitor now lies elsewhere, so no bounds are restored.
    // Without a data folder there is nothing to read, with the same result.
    EXPECT_FALSE(window_state::restore(dir, {{4000, 4000, 100, 100}}).bounds.has_value());
    EXPECT_FALSE(window_state::restore(std::nullopt, monitors).bounds.has_value());
    fs::remove_all(dir);
}

TEST(SmokeKinds, MapKindsToHarnessPagesAndMethods)
{
    // A kind may have a harness page, a headless method, or neither if it is unknown. `adb` is
    // checked to have no page, and `bogus` must be refused by both lookups.
    EXPECT_EQ(smoke::harnessPage("ipc").value_or(""), "smoke/ipc-harness.html");
    EXPECT_EQ(smoke::harnessPage("phone-slice-ipc").value_or(""),
              "smoke/phone-slice-ipc-harness.html");
    EXPECT_FALSE(smoke::harnessPage("adb").has_value());
    EXPECT_EQ(smoke::headlessMethod("serial").value_or(""), "vedaved-serial-smoke");
    EXPECT_FALSE(smoke::harnessPage("bogus") || smoke::headlessMethod("bogus"));
    EXPECT_TRUE(smoke::runsWithoutSidecar("renderer"));
    EXPECT_FALSE(smoke::runsWithoutSidecar("ipc"));
    // The phone slice gets 45 seconds before the watchdog steps in, the plain `ipc` kind 30.
    EXPECT_EQ(smoke::watchdogTimeoutMs("phone-slice-ipc"), 45000);
    EXPECT_EQ(smoke::watchdogTimeoutMs("ipc"), 30000);
}

TEST(AssetScheme, ServesFilesOfTheUiRootOnly)
{
    // A request path is mapped into the program's Qt resources below `:/renderer`. Doubled leading
    // slashes are treated as one.
    EXPECT_EQ(resourceForPath(QStringLiteral("/index.html")).value_or(QString()),
              QStringLiteral(":/renderer/index.html"));
    EXPECT_EQ(resourceForPath(QStringLiteral("//index.html")).value_or(QString()),
              QStringLiteral(":/renderer/index.html"));
    // Only `/missing.js` names a file that is simply absent. `/../renderer/index.html` and
    // `/./index.html` would lead to the real page once resolved, so they show that dot segments
    // are refused rather than tidied up. The last path tries the same step with a backslash.
    for (const char* path : {"/", "/missing.js", "/../renderer/index.html", "/./index.html",
                             "/..\\index.html"})
        EXPECT_FALSE(resourceForPath(QString::fromLatin1(path)).has_value()) << path;
    EXPECT_FALSE(fetchShimSource().isEmpty());

    // The extension is matched without regard to case, and a name without one falls back to the
    // generic binary type.
    EXPECT_EQ(mimeTypeFor(QStringLiteral("a/b.JS")), "text/javascript;charset=utf-8");
    EXPECT_EQ(mimeTypeFor(QStringLiteral("m.wasm")), "application/wasm");
    EXPECT_EQ(mimeTypeFor(QStringLiteral("i.svg")), "image/svg+xml");
    EXPECT_EQ(mimeTypeFor(QStringLiteral("noext")), "application/octet-stream");
}

} // namespace

// ---- Scene graph ---------------------------------------------------------------------------

TEST(SceneGraph, SoftwareOnlyWithoutAGpuDeviceAndNeverOverTheUsersChoice)
{
    using vantrel::platform::hasHardwareOpenGL;
    using vantrel::platform::sceneGraphChoice;
    // The variable may be set in the environment the tests run in, and it would turn the expected
    // `true` cases into `false`.
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    struct Case
    {
        const char* node; // created below the device root; empty: none
        bool hardware;
    };
    // Plain files stand in for device nodes, so the decision rests on the names found below the
    // given root. `by-path` sits in the same folder as the cards but is not a GPU device.
    const Case cases[] = {{"", false}, {"dri/card0", true}, {"dri/renderD128", true},
                          {"dri/by-path", false}, {"nvidiactl", true}};
    for (const Case& c : cases) {
        const fs::path root = freshDir("dev");
        if (*c.node) {
            fs::create_directories((root / c.node).parent_path());
            std::ofstream(root / c.node).put('\n');
        }
        EXPECT_EQ(hasHardwareOpenGL(root), c.hardware) << c.node;
    }
    // A folder with a card in it, which would normally count as hardware, so the variable alone
    // must cause the refusal below.
    const fs::path gpu = freshDir("dev");
    fs::create_directories(gpu / "dri");
    std::ofstream(gpu / "dri" / "card0").put('\n');
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    EXPECT_FALSE(hasHardwareOpenGL(gpu));
    unsetenv("LIBGL_ALWAYS_SOFTWARE");

    // These are cleared first because a backend already chosen in the environment would make the
    // first check return an empty choice.
    unsetenv("QT_QUICK_BACKEND");
    unsetenv("QMLSCENE_DEVICE");
    unsetenv("QSG_RHI_BACKEND");
    EXPECT_EQ(sceneGraphChoice(false), "software");
    EXPECT_EQ(sceneGraphChoice(true), "");
    // An empty result means that the choice is left alone. With a backend set by the user, even a
    // machine without a GPU is not forced to software.
    setenv("QSG_RHI_BACKEND", "opengl", 1);
    EXPECT_EQ(sceneGraphChoice(false), "");
    unsetenv("QSG_RHI_BACKEND");
}

// The folders are created from the least to the most preferred and none is removed, so each new
// one has to win over those already there.
TEST(ArtFolder, BesideTheExecutableThenTheDevelopmentFolderThenTheShareFolder)
{
    const fs::path prefix = freshDir("art");
    const fs::path bin = prefix / "bin";
    fs::create_directories(bin);
    EXPECT_FALSE(findArtFolder(bin).has_value());
    fs::create_directories(prefix / "share" / "vantrel" / "art");
    // Both sides are made canonical, so a result spelled with `..` or through a link still
    // compares equal. If nothing was found, the empty path makes `canonical` throw and the test
    // fails.
    EXPECT_EQ(fs::canonical(findArtFolder(bin).value_or(fs::path())),
              fs::canonical(prefix / "share" / "vantrel" / "art"));
    fs::create_directories(bin / "_up_" / "art");
    EXPECT_EQ(fs::canonical(findArtFolder(bin).value_or(fs::path())),
              fs::canonical(bin / "_up_" / "art"));
    fs::create_directories(bin / "art");
    EXPECT_EQ(fs::canonical(findArtFolder(bin).value_or(fs::path())), fs::canonical(bin / "art"));
    fs::remove_all(prefix);
}

TEST(ProgramIcon, BesideTheExecutableAndInTheShareFolderOfAnInstalledBinOnly)
{
    using Folders = std::vector<fs::path>;
    // The share folder beside `bin` is added only when the program's folder is itself called
    // `bin`.
    EXPECT_EQ(iconThemeFolders("/opt/vantrel/bin"),
              (Folders{"/opt/vantrel/bin/icons/hicolor", "/opt/vantrel/share/icons/hicolor"}));
    // With a trailing slash the last component of a path is empty in `std::filesystem`, so `bin`
    // has to be recognised in spite of it, and the results must not change.
    EXPECT_EQ(iconThemeFolders("/opt/vantrel/bin/"),
              (Folders{"/opt/vantrel/bin/icons/hicolor", "/opt/vantrel/share/icons/hicolor"}));
    // A build tree looks beside its program only, never in the source folder above it.
    EXPECT_EQ(iconThemeFolders("/home/me/vantrel/build"), (Folders{"/home/me/vantrel/build/icons/hicolor"}));
}
