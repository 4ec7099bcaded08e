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

void makeFile(const fs::path& path, const std::string& text = "", bool executable = false)
{
    fs::create_directories(path.parent_path());
    support::writeText(path, text);
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read,
                    fs::perm_options::replace);
}

TEST(SidecarLocate, TakesTheFirstScriptThatExists)
{
    const fs::path dir = support::freshDir("script");
    const fs::path source = dir / "src", exe = dir / "exe";
    struct Case
    {
        std::vector<fs::path> present;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {{source / "sidecar/index.js", exe / "sidecar/index.js"}, source / "sidecar/index.js"},
        {{exe / "sidecar/index.js", exe / "_up_/sidecar/index.js"}, exe / "sidecar/index.js"},
        {{exe / "_up_/sidecar/index.js"}, exe / "_up_/sidecar/index.js"},
        {{exe / "index.js", source / "index.js"}, std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(source);
        fs::remove_all(exe);
        for (const fs::path& file : c.present)
            makeFile(file);
        EXPECT_EQ(findScript({source, exe}), c.expected) << c.present.front();
    }
    // Without a source tree (an installed build) only the executable's folder counts.
    EXPECT_EQ(findScript({std::nullopt, exe}), std::nullopt);
    EXPECT_EQ(rootFolderFor(exe / "_up_/sidecar/index.js", source), exe / "_up_");
    EXPECT_EQ(rootFolderFor("index.js", source), source);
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
    const std::string path = ":" + a.string() + ":" + b.string();

    auto search = [&](fs::path exeDir, bool probe, std::string pathVariable) {
        return findNode({exeDir, [probe] { return probe; }, pathVariable, {dir / "none", usr}});
    };
    EXPECT_EQ(search(exe, true, path), (exe / "node").string());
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
    makeFile(dir / "hangs", "#!/bin/sh\nexec sleep 60\n", true);
    EXPECT_TRUE(probeRuns((dir / "ok").string()));
    EXPECT_FALSE(probeRuns((dir / "fails").string()));
    EXPECT_FALSE(probeRuns((dir / "missing").string()));
    EXPECT_FALSE(probeRuns((dir / "hangs").string(), 300ms));
    fs::remove_all(dir);
}

} // namespace
