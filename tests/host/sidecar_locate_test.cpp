// Finding the sidecar's script and the `node` runtime, in their order of preference, and the
// `node -v` probe that must not hold set-up when the runtime hangs.

#include "sidecar/locate.h"
#include "sidecar_test_support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel::sidecar;
namespace support = vantrel::sidecar::test_support;

namespace {

// Writes the file first and then replaces its mode, because without write permission a second open
// for writing would fail for an ordinary user. By default the file ends up readable but not
// executable; with `executable` the owner gets every right.
void makeFile(const fs::path& path, const std::string& text = "", bool executable = false)
{
    fs::create_directories(path.parent_path());
    support::writeText(path, text);
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read,
                    fs::perm_options::replace);
}

TEST(SidecarLocate, ADevelopmentRunTakesTheFirstScriptThatExists)
{
    const fs::path dir = support::freshDir("script");
    const fs::path source = dir / "src", build = dir / "build", exe = build / "exe";
    struct Case
    {
        std::vector<fs::path> present;
        std::optional<fs::path> expected;
    };
    // Each case lists the files on disk and the script that must win. The last one holds a bare
    // `index.js` beside the program and in the source folder: without a `sidecar` folder around
    // it, neither counts, so nothing is found.
    const std::vector<Case> cases = {
        {{source / "sidecar/index.js", exe / "sidecar/index.js"}, source / "sidecar/index.js"},
        {{exe / "sidecar/index.js", exe / "_up_/sidecar/index.js"}, exe / "sidecar/index.js"},
        {{exe / "_up_/sidecar/index.js"}, exe / "_up_/sidecar/index.js"},
        {{exe / "index.js", source / "index.js"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both trees go before each case, so a script left by the previous case cannot answer for
        // this one.
        fs::remove_all(source);
        fs::remove_all(build);
        for (const fs::path& file : c.present)
            makeFile(file);
        fs::create_directories(exe);
        EXPECT_TRUE(runsFromBuildTree({source, exe, build}));
        EXPECT_EQ(findScript({source, exe, build}), c.expected) << c.present.front();
    }
    // The root is the folder above the script's own folder: `_up_/sidecar/index.js` gives `_up_`.
    // A bare `index.js` has no such folder in its path, so the source folder is expected instead.
    EXPECT_EQ(rootFolderFor(exe / "_up_/sidecar/index.js", source), exe / "_up_");
    EXPECT_EQ(rootFolderFor("index.js", source), source);
    fs::remove_all(dir);
}

// An installed program (outside its build folder, or with share/vantrel/sidecar beside it)
// runs only the sidecar installed with it: not the checkout's, not one in the working folder.
TEST(SidecarLocate, AnInstalledProgramTakesOnlyTheSidecarBesideIt)
{
    const fs::path dir = support::freshDir("installed");
    const fs::path source = dir / "src", build = dir / "build", work = dir / "work";
    const fs::path installedScript = fs::path("share/vantrel/sidecar/index.js");
    // Decoys that must never be chosen: one in the checkout, one in the working folder and one
    // below the build folder.
    for (const fs::path& file : {source / "sidecar/index.js", work / "sidecar/index.js",
                                 build / "vantrel/sidecar/index.js"})
        makeFile(file);
    // The working folder belongs to the whole process, so it is put back before the test's folder
    // is deleted and before another test runs.
    const fs::path previous = fs::current_path();
    fs::current_path(work);

    struct Case
    {
        const char* name;
        fs::path prefix;
        bool installed;
    };
    // The second prefix lies inside the build folder, yet its installed script marks it as
    // installed. The third is outside the build folder and has no script, so the search must come
    // back empty instead of falling back to a decoy.
    for (const Case& c : {Case{"moved tree", dir / "opt", true},
                          Case{"prefix inside the build folder", build / "stage", true},
                          Case{"broken install", dir / "usr", false}}) {
        const fs::path exe = c.prefix / "bin";
        fs::create_directories(exe);
        if (c.installed)
            makeFile(c.prefix / installedScript);
        EXPECT_FALSE(runsFromBuildTree({source, exe, build})) << c.name;
        const auto expected = c.installed ? std::optional(c.prefix / installedScript) : std::nullopt;
        EXPECT_EQ(findScript({source, exe, build}), expected) << c.name;
        // The same answer is expected when no source or build folder is known at all.
        EXPECT_EQ(findScript({std::nullopt, exe, std::nullopt}), expected) << c.name;
    }
    EXPECT_EQ(rootFolderFor(dir / "opt" / installedScript, std::nullopt), dir / "opt/share/vantrel");

    fs::current_path(previous);
    fs::remove_all(dir);
}

TEST(SidecarLocate, PrefersTheBundledNodeThenTheProbeThenPathThenTheFallbacks)
{
    const fs::path dir = support::freshDir("node");
    const fs::path exe = dir / "exe", a = dir / "a", b = dir / "b", usr = dir / "usr";
    makeFile(exe / "node", "", true);
    makeFile(a / "node"); // not executable: skipped
    makeFile(b / "node", "", true);
    makeFile(usr / "node", "", true);
    // The leading colon gives PATH an empty first entry, which the search has to get past. Folder
    // `a` then offers a file that cannot be executed, so `b` is the first real match.
    const std::string path = ":" + a.string() + ":" + b.string();

    // The probe is replaced by a fixed answer, so no runtime is started here. The fallback list
    // begins with a folder that does not exist, and `usr` is reached only after it.
    auto search = [&](fs::path exeDir, bool probe, std::string pathVariable) {
        return findNode({exeDir, [probe] { return probe; }, pathVariable, {dir / "none", usr}});
    };
    EXPECT_EQ(search(exe, true, path), (exe / "node").string());
    // `dir` itself holds no `node`, so the bundled candidate drops out. A successful probe then
    // yields the bare name, not a path.
    EXPECT_EQ(search(dir, true, path), "node");
    EXPECT_EQ(search(dir, false, path), (b / "node").string());
    EXPECT_EQ(search(dir, false, a.string()), (usr / "node").string());
    EXPECT_EQ(findNode({dir, {}, "", {}}), std::nullopt);
    fs::remove_all(dir);
}

TEST(SidecarLocate, ProbeSucceedsOnlyOnExitZeroAndGivesUpOnAHangingRuntime)
{
    const fs::path dir = support::freshDir("probe");
    makeFile(dir / "ok", "#!/bin/sh\necho v20.0.0\n", true);
    makeFile(dir / "fails", "#!/bin/sh\nexit 1\n", true);
    // `exec` turns the shell itself into the sleep, so the hanging runtime is a single process
    // with no child of its own.
    makeFile(dir / "hangs", "#!/bin/sh\nexec sleep 60\n", true);
    EXPECT_TRUE(probeRuns((dir / "ok").string()));
    EXPECT_FALSE(probeRuns((dir / "fails").string()));
    EXPECT_FALSE(probeRuns((dir / "missing").string()));
    // A 300 ms limit against a 60 second sleep: the probe can only return early by giving up.
    EXPECT_FALSE(probeRuns((dir / "hangs").string(), 300ms));
    fs::remove_all(dir);
}

} // namespace
