// The folder sync's tree listing and batch copy over real folders: what is listed, what a batch
// refuses file by file, where it may write, and what a kill in the middle leaves behind.

#include "files/fs_ops.h"
#include "files/tree_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel::files;

namespace {

// Runs TreeSync against real folders made afresh for each test under the temporary directory. The
// fixture builds a data folder, a mirror that the data folder's config names as its sync folder,
// and a third folder that is an allowed root but not the sync folder. Tests lay out files and
// links, list or copy through TreeSync, then read the result back from disk. The last test kills a
// separate copier process and lets a TreeSync in this process finish the work.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class TreeSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name keeps the folders of different tests apart, and the removal below clears
        // what an aborted run left.
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-tree-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "mirror");
        fs::create_directories(m_root / "elsewhere");
        // Needs an existing folder, so it follows the creates. It resolves links in the temporary
        // path before m_data and m_mirror are derived, so a refused link in a test is one the test
        // itself made.
        m_root = fs::canonical(m_root);
        m_data = (m_root / "data").string();
        m_mirror = (m_root / "mirror").string();
        write(m_data + "/.folder-sync-config", "{\"syncFolder\":\"" + m_mirror + "\"}");
        m_roots = std::make_shared<AllowedRoots>(
            std::vector<fs::path>{m_root / "data", m_root / "mirror", m_root / "elsewhere"},
            std::nullopt);
    }
    void TearDown() override { fs::remove_all(m_root); }

    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the caller goes on.
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path m_root;
    std::string m_data;
    std::string m_mirror;
    std::shared_ptr<AllowedRoots> m_roots;
};

TEST_F(TreeSyncTest, ListsFilesAndFoldersWithSizesAndTimesLinksUnfollowedExcludedLeftOut)
{
    write(m_data + "/page_1/page.json", "{}");
    write(m_data + "/page_1/assets/a.png", "12345");
    write(m_data + "/page_1/.cloud-sync", "secret");
    // Both names have the form .name.sync-tail. The one with the ten-letter tail is left out of
    // the listing below; the one with the five-letter tail is kept.
    write(m_data + "/page_1/.page.json.sync-abcdeABCDE", "half");     // a batch's leftover
    write(m_data + "/page_1/.page.json.sync-short", "a user's file"); // not one
    fs::create_symlink(m_root / "elsewhere", m_data + "/page_1/out");
    // The first entry is the access time, the second the modification time that the listing
    // reports.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_data + "/page_1/page.json").c_str(), times, 0), 0);

    TreeSync trees(m_roots, m_data);
    auto listing = trees.list(m_data, {".cloud-sync", ".folder-sync-config"});
    ASSERT_TRUE(listing) << listing.error();
    // Sorting by path makes the comparison below independent of the order in which the listing
    // returns its entries.
    std::map<std::string, TreeEntry> byPath;
    for (const TreeEntry& e : listing->entries)
        byPath[e.path] = e;
    std::vector<std::string> paths;
    for (const auto& [path, e] : byPath)
        paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"page_1", "page_1/.page.json.sync-short",
                                               "page_1/assets", "page_1/assets/a.png",
                                               "page_1/out", "page_1/page.json"}));
    EXPECT_TRUE(byPath["page_1"].isDir);
    // The link points at a folder, yet it is reported as a link and not as a folder, and nothing
    // beneath it is listed.
    EXPECT_TRUE(byPath["page_1/out"].isLink);
    EXPECT_FALSE(byPath["page_1/out"].isDir);
    EXPECT_EQ(byPath["page_1/assets/a.png"].size, 5u);
    // 1700000000 s gives 1700000000000 ms, and 123456789 ns adds 123 ms; the remaining 456789 ns
    // are cut off.
    EXPECT_EQ(byPath["page_1/page.json"].mtimeMs, 1700000000123);

    // A folder that does not exist below an allowed root is a successful listing with its missing
    // flag set. A root that may not be listed, as in the next checks, is an error instead.
    auto missing = trees.list(m_mirror + "/nothing", {});
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->missing);
    EXPECT_FALSE(trees.list("/etc", {})) << "outside the roots";
    fs::create_symlink(m_root / "elsewhere", m_data + "/linked");
    EXPECT_FALSE(trees.list(m_data + "/linked", {})) << "a link as the root";
}

TEST_F(TreeSyncTest, CopiesWithTimesAndRefusesLinksAndEscapingNamesFileByFile)
{
    write(m_data + "/page_1/page.json", "page one");
    write(m_data + "/page_1/assets/a.png", std::string(300000, 'p'));
    write(m_root / "elsewhere/secret.txt", "secret");
    fs::create_symlink(m_root / "elsewhere/secret.txt", m_data + "/page_1/link.txt");
    write(m_root / "mirror/page_2/page.json", "victim stays");
    // The path page_2/assets/b.png looks harmless, but in the mirror its parent folder leads to
    // elsewhere, so only a check of the target's folders can catch it.
    fs::create_symlink(m_root / "elsewhere", m_mirror + "/page_2/assets"); // a link in the target
    write(m_data + "/page_2/assets/b.png", "b");
    // The 5000000 ns part shows that a copy keeps fractions of a second, not just whole seconds.
    const timespec times[2] = {{1600000000, 0}, {1600000000, 5000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_data + "/page_1/page.json").c_str(), times, 0), 0);

    TreeSync trees(m_roots, m_data);
    std::vector<CopyProgress> seen;
    // Outcomes keep the order of the items, so the indexes below match this list. Good items stand
    // first and last, with five failing ones between: a linked source, an escaping source, an
    // escaping target, a linked target folder and a missing source. The last success proves that a
    // failure does not end the batch.
    auto outcomes = trees.copy(m_data, m_mirror,
                               {{"page_1/assets/a.png", "page_1/assets/a.png"},
                                {"page_1/link.txt", "page_1/link.txt"},
                                {"page_1/../../elsewhere/secret.txt", "stolen.txt"},
                                {"page_1/page.json", "../elsewhere/planted.json"},
                                {"page_2/assets/b.png", "page_2/assets/b.png"},
                                {"page_1/missing.json", "page_1/missing.json"},
                                {"page_1/page.json", "page_1/page.json"}},
                               [&](const CopyProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(outcomes) << outcomes.error();
    ASSERT_EQ(outcomes->size(), 7u);
    EXPECT_TRUE((*outcomes)[0].ok) << (*outcomes)[0].error;
    EXPECT_EQ((*outcomes)[1].error, "link refused: " + m_data + "/page_1/link.txt");
    EXPECT_EQ((*outcomes)[2].error, "unsafe path: page_1/../../elsewhere/secret.txt");
    EXPECT_EQ((*outcomes)[3].error, "unsafe path: ../elsewhere/planted.json");
    // Searching back from position 0 can match only at the start, so this tests the prefix and
    // leaves the path in the message open.
    EXPECT_EQ((*outcomes)[4].error.rfind("link refused: ", 0), 0u) << (*outcomes)[4].error;
    EXPECT_FALSE((*outcomes)[5].ok);
    EXPECT_TRUE((*outcomes)[6].ok) << (*outcomes)[6].error;

    EXPECT_EQ(slurp(m_mirror + "/page_1/page.json"), "page one");
    EXPECT_EQ(slurp(m_mirror + "/page_1/assets/a.png"), std::string(300000, 'p'));
    struct stat st{};
    ASSERT_EQ(::stat((m_mirror + "/page_1/page.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5000000);
    EXPECT_FALSE(fs::exists(m_mirror + "/page_1/link.txt"));
    EXPECT_FALSE(fs::exists(m_mirror + "/stolen.txt"));
    EXPECT_FALSE(fs::exists(m_root / "elsewhere/planted.json"));
    // Where b.png would have landed if the copy had followed the mirror's assets link.
    EXPECT_FALSE(fs::exists(m_root / "elsewhere/b.png"));
    EXPECT_EQ(slurp(m_mirror + "/page_2/page.json"), "victim stays");
    ASSERT_FALSE(seen.empty());
    // Progress counts items dealt with, not items copied: two succeeded and five failed, yet done
    // reaches 7.
    EXPECT_EQ(seen.back().done, 7u);
    EXPECT_EQ(seen.back().total, 7u);
}

TEST_F(TreeSyncTest, CopiesOnlyBetweenTheDataFolderAndItsSyncFolder)
{
    write(m_data + "/page_1/page.json", "x");
    TreeSync trees(m_roots, m_data);
    const std::vector<CopyItem> one{{"page_1/page.json", "page_1/page.json"}};
    const std::string elsewhere = (m_root / "elsewhere").string();
    // This folder is among the allowed roots, so being allowed is not enough to be a copy target.
    EXPECT_FALSE(trees.copy(m_data, elsewhere, one)) << "a root that is not the sync folder";
    EXPECT_FALSE(trees.copy(m_data, m_data, one));
    // The way back from the mirror is accepted too; the empty batch tests the pair of roots
    // without copying anything.
    EXPECT_TRUE(trees.copy(m_mirror, m_data, {}));
    // The same TreeSync object sees this change, so the setting must not be kept from its
    // construction.
    write(m_data + "/.folder-sync-config", "{}");
    auto none = trees.copy(m_data, m_mirror, one);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No sync folder configured");
}

// A batch killed part-way leaves each file old or new, and the next batch finishes the job
// and clears what the killed one left.
TEST_F(TreeSyncTest, KilledMidBatchLeavesNoTornFileAndTheNextBatchCompletes)
{
    constexpr int kFiles = 2000;
    // Ten files to a page: 0 gives page_1/f0.bin and 25 gives page_3/f5.bin.
    auto rel = [](int i) {
        return "page_" + std::to_string(i / 10 + 1) + "/f" + std::to_string(i % 10) + ".bin";
    };
    // The fill letter tells old from new and the length varies by file, so a mixed or shortened
    // file matches neither. For example, "new" with 8 gives "new8" and 7000 times the letter n.
    auto content = [](const char* kind, int i) {
        return std::string(kind) + std::to_string(i) + std::string(6000 + i % 7 * 1000, kind[0]);
    };
    for (int i = 0; i < kFiles; ++i) {
        write(m_data + "/" + rel(i), content("new", i));
        write(m_mirror + "/" + rel(i), content("old", i));
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t copier = ::fork();
    ASSERT_GE(copier, 0);
    if (copier == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(VANTREL_BATCH_COPIER, VANTREL_BATCH_COPIER, m_data.c_str(), m_mirror.c_str(),
                nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    char line[16];
    // Waits for the copier's first output. The parent has closed its own write end, so a copier
    // that exits without writing yields 0 here instead of blocking the test forever.
    ASSERT_GT(::read(out[0], line, sizeof line), 0) << "the copier did not start";
    ::close(out[0]);
    // Gives the copier time to replace some files. If it finishes before the kill, the checks
    // below still hold, with every file new.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::kill(copier, SIGKILL);
    ::waitpid(copier, nullptr, 0);

    int fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string text = slurp(m_mirror + "/" + rel(i));
        if (text == content("new", i))
            ++fresh;
        else
            ASSERT_EQ(text, content("old", i)) << rel(i) << " is torn";
    }
    // Without this, a copier that replaced nothing would pass the check above with every file old.
    EXPECT_GT(fresh, 0);

    TreeSync trees(m_roots, m_data);
    // The config file must be left out, or it would become an item and break the count of 2000
    // below.
    auto listing = trees.list(m_data, {".folder-sync-config"});
    ASSERT_TRUE(listing);
    std::vector<CopyItem> items;
    for (const TreeEntry& e : listing->entries) {
        if (!e.isDir)
            items.push_back({e.path, e.path});
    }
    ASSERT_EQ(items.size(), std::size_t(kFiles));
    auto outcomes = trees.copy(m_data, m_mirror, items);
    ASSERT_TRUE(outcomes) << outcomes.error();
    for (const CopyOutcome& o : *outcomes)
        ASSERT_TRUE(o.ok) << o.error;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(slurp(m_mirror + "/" + rel(i)), content("new", i)) << rel(i);
    // Walks the whole mirror, because temporary files of the killed copier may lie in any page
    // folder.
    for (const auto& entry : fs::recursive_directory_iterator(m_mirror))
        EXPECT_FALSE(TreeSync::isTemporaryName(entry.path().filename().string()))
            << entry.path() << " left behind";
}

} // namespace
