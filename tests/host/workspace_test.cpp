// The workspace folder's commands over real folders: only a granted folder is served, no link
// leads out of it, listings and reads are capped, writes make their parents.

#include "files/beneath.h"
#include "files/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::files;

namespace {

// Drives workspace commands against a small real directory tree and checks both the reply and what
// ended up on disk. SetUp builds the tree anew and grants only "picked"; "data" is a root without
// a grant, while "secret" and "other" are neither. Tests go through run(), which sends one request
// to workspaceOp, and code() reduces the reply to its error code or "ok".
class WorkspaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name keeps each test's tree apart from the others, and the removal below
        // clears what an interrupted run left behind.
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-ws-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "picked");
        fs::create_directories(m_root / "secret");
        fs::create_directories(m_root / "other");
        // canonical() needs an existing path, so it follows the creation. It resolves links in the
        // temp directory's own path, leaving only the links a test makes itself.
        m_root = fs::canonical(m_root);
        std::ofstream(m_root / "secret" / "key.txt") << "top secret";
        m_roots = std::make_shared<AllowedRoots>(std::vector<fs::path>{m_root / "data"}, std::nullopt);
        m_roots->grant((m_root / "picked").string());
    }
    void TearDown() override { fs::remove_all(m_root); }

    Json run(const std::string& op, const std::string& path, const std::string& text = {},
             const std::string& folder = {})
    {
        return workspaceOp(*m_roots, {folder.empty() ? (m_root / "picked").string() : folder, op, path, text});
    }
    // A reply without a "code" field counts as success.
    static std::string code(const Json& j) { return j.value("code", std::string("ok")); }

    fs::path m_root;
    std::shared_ptr<AllowedRoots> m_roots;
};

TEST_F(WorkspaceTest, OnlyAKeptGrantIsServed)
{
    EXPECT_EQ(code(run("list", ".", {}, (m_root / "other").string())), "folder not granted");
    // The data folder is a root of the file service but no folder the user picked.
    EXPECT_EQ(code(run("list", ".", {}, (m_root / "data").string())), "folder not granted");
    EXPECT_EQ(code(run("list", ".", {}, "relative/picked")), "folder not granted");
    // As text this path begins with the granted folder, yet it names "secret", so comparing
    // prefixes alone would let it through.
    EXPECT_EQ(code(run("list", ".", {}, (m_root / "picked" / ".." / "secret").string())),
              "folder not granted");
    EXPECT_EQ(code(run("list", ".")), "ok");
}

TEST_F(WorkspaceTest, LinksAndClimbsNeverLeaveTheFolder)
{
    const fs::path picked = m_root / "picked";
    // An absolute link to a folder tests a link in the middle of a path; the relative one below
    // tests a link as the last component.
    fs::create_symlink(m_root / "secret", picked / "out");
    fs::create_symlink("../secret/key.txt", picked / "key.txt");
    EXPECT_EQ(code(run("read", "out/key.txt")), "outside sandbox");
    EXPECT_EQ(code(run("read", "key.txt")), "outside sandbox");
    EXPECT_EQ(code(run("write", "out/new.txt", "x")), "outside sandbox");
    EXPECT_FALSE(fs::exists(m_root / "secret" / "new.txt"));
    EXPECT_EQ(code(run("list", "out")), "outside sandbox");
    EXPECT_EQ(code(run("read", "../secret/key.txt")), "parent path");
    EXPECT_EQ(code(run("read", "/etc/passwd")), "absolute path");
    // On a POSIX host this would be an ordinary relative file name, but the drive form is refused
    // there too.
    EXPECT_EQ(code(run("read", "C:\\x")), "absolute path");
    // Writing over a link replaces the link, never the file it names.
    EXPECT_EQ(code(run("write", "key.txt", "mine")), "ok");
    std::ifstream in(m_root / "secret" / "key.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "top secret");
}

// Where the kernel lacks openat2 the walk refuses every link: stricter, never out either.
TEST_F(WorkspaceTest, TheComponentWalkHoldsTheSameLine)
{
    // The switch is global, so it is turned off again below. The checks between are EXPECTs, which
    // carry on after a failure and so still reach the reset.
    useComponentWalk(true);
    fs::create_symlink(m_root / "secret", m_root / "picked" / "out");
    EXPECT_EQ(code(run("read", "out/key.txt")), "outside sandbox");
    EXPECT_EQ(code(run("write", "out/new.txt", "x")), "outside sandbox");
    EXPECT_EQ(code(run("write", "in/new.txt", "x")), "ok");
    EXPECT_EQ(run("read", "in/new.txt")["text"], "x");
    useComponentWalk(false);
    EXPECT_FALSE(fs::exists(m_root / "secret" / "new.txt"));
}

TEST_F(WorkspaceTest, ReadsWritesAndListsWithinTheirCaps)
{
    const fs::path picked = m_root / "picked";
    EXPECT_EQ(code(run("write", "notes/deep/plan.md", "# Plan\n")), "ok");
    EXPECT_EQ(run("read", "notes/deep/plan.md")["text"], "# Plan\n");
    EXPECT_EQ(code(run("read", "notes/none.md")), "missing");
    EXPECT_EQ(code(run("read", "notes")), "not a file");
    EXPECT_EQ(code(run("mkdir", "a/b/c")), "ok");
    EXPECT_TRUE(fs::is_directory(picked / "a" / "b" / "c"));

    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The cap is inclusive: one character over fails, exactly the cap passes.
    std::ofstream(picked / "big.txt") << std::string(kWorkspaceTextCap + 1, 'x');
    EXPECT_EQ(code(run("read", "big.txt")), "too large");
    std::ofstream(picked / "full.txt") << std::string(kWorkspaceTextCap, 'x');
    EXPECT_EQ(run("read", "full.txt")["text"].get<std::string>().size(), kWorkspaceTextCap);
    // Characters, not bytes: 100,000 three-byte characters are within the cap.
    std::string wide;
    for (int i = 0; i < 100000; ++i)
        wide += "\xe2\x82\xac";
    std::ofstream(picked / "wide.txt") << wide;
    EXPECT_EQ(code(run("read", "wide.txt")), "ok");
    EXPECT_EQ(code(run("write", "huge.txt", std::string(kWorkspaceTextCap + 1, 'y'))), "too large");
    EXPECT_FALSE(fs::exists(picked / "huge.txt"));

    fs::create_directories(picked / "many");
    // Names run from f1000 to f1249, all of one width; with f0sub the folder holds 251 entries,
    // more than one listing returns.
    for (int i = 0; i < 250; ++i)
        std::ofstream(picked / "many" / ("f" + std::to_string(1000 + i))) << i;
    fs::create_directories(picked / "many" / "f0sub");
    const Json listed = run("list", "many");
    ASSERT_EQ(listed["entries"].size(), kWorkspaceListMax);
    EXPECT_EQ(listed["entries"][0]["name"], "f0sub");
    EXPECT_EQ(listed["entries"][0]["dir"], true);
    EXPECT_EQ(listed["more"], true);
    EXPECT_EQ(code(run("delete", "notes")), "bad op");
}

} // namespace
