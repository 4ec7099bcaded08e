// Staged downloads of embedded views: names, download folders, and the two commands that keep or
// drop a staged file and refuse anything else.

#include "app/host.h"
#include "windows/embed_downloads.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

using namespace vantrel::windows;
namespace fs = std::filesystem;
using vantrel::Json;

namespace {

// Binary mode with stream iterators returns the bytes as stored, newlines included. A file that
// cannot be opened reads as an empty string, so a match with non-empty text also proves that the
// file exists.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders first, because an ofstream does not create them, and truncates
// a file already there. The temporary stream closes at the end of its statement, so the text is
// written before the caller goes on.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Two paths with different device numbers lie on different file systems, where a plain rename
// between them fails. A path that cannot be examined gives dev_t(-1).
dev_t deviceOf(const fs::path& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : dev_t(-1);
}

class EmbedDownloadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep parallel runs and neighbouring tests out of each
        // other's folders.
        m_root = fs::temp_directory_path() /
                 ("vantrel-downloads-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before its TearDown may have left a folder under the same name, so the
        // test starts by clearing it.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The test and the registered commands share this one object, so a root changed later in a
        // test also holds for the commands.
        m_staging = std::make_shared<DownloadStaging>();
        m_staging->setRoot(m_root / "downloads-staging");
        EXPECT_TRUE(registerDownloads(m_host, m_staging).ok());
    }
    void TearDown() override
    {
        // The runtime stops while the folders its commands work on still exist; deleting them
        // first would pull the files from under a running command.
        m_host.runtime.shutdown();
        fs::remove_all(m_root);
    }

    // A staged file with its contents, in a fresh download folder.
    fs::path staged(const std::string& name, const std::string& text)
    {
        // The time is the same for each call. Folders made for the same millisecond get different
        // numbers, so two staged files named report.csv in one test do not collide.
        auto folder = m_staging->makeDownloadFolder(1700000000000);
        EXPECT_TRUE(folder.ok());
        writeText(*folder / name, text);
        return *folder / name;
    }

    // Sends a command as the window named by label and blocks until it replies, giving the success
    // flag and the reply's text. The promise lives on this stack frame and the reply holds a
    // reference to it, so the wait must come before the return. A command has to answer once:
    // without an answer get() waits forever, and a second set_value throws.
    std::pair<bool, std::string> call(const char* name, Json args, const char* label = "main")
    {
        std::promise<std::pair<bool, std::string>> answered;
        auto reply = std::make_shared<vantrel::app::Reply>([&answered](bool ok, std::string text) {
            answered.set_value({ok, std::move(text)});
        });
        m_host.commands.dispatch({name, std::move(args), QString::fromLatin1(label), reply},
                                 m_host.runtime);
        return answered.get_future().get();
    }

    std::pair<bool, std::string> finalize(const fs::path& from, const fs::path& to)
    {
        return call("download_finalize", Json{{"from", from.string()}, {"to", to.string()}});
    }

    static std::pair<bool, std::string> refused(const std::string& text) { return {false, text}; }
    static std::pair<bool, std::string> answered(const fs::path& path)
    {
        // A successful reply is JSON, so the expected path is dumped as a quoted and escaped
        // string rather than compared raw. Refusals are compared as plain text.
        return {true, Json(path.string()).dump()};
    }

    fs::path m_root;
    std::shared_ptr<DownloadStaging> m_staging;
    vantrel::app::Host m_host;
};

TEST(EmbedDownloadNames, UnusableProposedNamesBecomeDownload)
{
    // Each pair is the proposed name and the name used. White space around the name does not
    // count, so one made only of spaces and a tab has nothing left and becomes "download". A name
    // with either kind of slash is replaced whole, not cut to its last part: "a/b.txt" does not
    // become "b.txt". Only the exact names "." and ".." are refused for their dots, so "..hidden"
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"", "download"},
        {"..", "download"},
        {".", "download"},
        {"  \t", "download"},
        {"a/b.txt", "download"},
        {"a\\b.txt", "download"},
        {" report.csv ", "report.csv"},
        {"..hidden", "..hidden"},
    };
    for (const auto& [given, name] : cases)
        EXPECT_EQ(stagedFileName(QString::fromUtf8(given)).toStdString(), name) << given;
    // Unicode spaces around the name go too.
    EXPECT_EQ(stagedFileName(QStringLiteral("\u2003r.csv\u00a0")), QStringLiteral("r.csv"));
}

TEST(EmbedDownloadPaths, InsideNeedsBothToExistAndToDiffer)
{
    const fs::path root =
        fs::temp_directory_path() / ("vantrel-inside-" + std::to_string(getpid()));
    fs::remove_all(root);
    writeText(root / "staging/a/f.txt", "x");
    writeText(root / "outside.txt", "x");
    // The link itself sits in the staging folder but its target does not, which separates a check
    // of the written path from one of the resolved path.
    fs::create_symlink(root / "outside.txt", root / "staging/a/link.txt");
    EXPECT_TRUE(pathIsInside(root / "staging", root / "staging/a/f.txt"));
    // The ".." is resolved before the comparison: staging/a/../a/f.txt is staging/a/f.txt. The
    // same step turns staging/../outside.txt below into a path outside.
    EXPECT_TRUE(pathIsInside(root / "staging", root / "staging/a/../a/f.txt"));
    // The folder does not count as inside itself, so the staging root can never pass for a staged
    // file.
    EXPECT_FALSE(pathIsInside(root / "staging", root / "staging"));
    EXPECT_FALSE(pathIsInside(root / "staging", root / "staging/a/missing.txt"));
    EXPECT_FALSE(pathIsInside(root / "staging", root / "staging/../outside.txt"));
    EXPECT_FALSE(pathIsInside(root / "staging", root / "staging/a/link.txt"))
        << "a link is judged by where it leads";
    EXPECT_FALSE(pathIsInside(root / "stag", root / "staging/a/f.txt")) << "by component";
    EXPECT_FALSE(pathIsInside(root / "missing", root / "staging/a/f.txt"));
    fs::remove_all(root);
}

TEST_F(EmbedDownloadsTest, DownloadsInOneMillisecondGetTwoFoldersInAPrivateStaging)
{
    // Both calls pass the same time, 42, so only the number after the hyphen can tell the folders
    // apart; it counts from 0.
    auto first = m_staging->makeDownloadFolder(42);
    auto second = m_staging->makeDownloadFolder(42);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->filename(), "42-0");
    EXPECT_EQ(second->filename(), "42-1");
    EXPECT_TRUE(fs::is_directory(*second));
    // Masking with perms::all keeps the nine read, write and execute bits and drops the set-id and
    // sticky bits, so the test asks for exactly 0700.
    EXPECT_EQ(fs::status(m_root / "downloads-staging").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(EmbedDownloadsTest, FinalizeRefusesWhatIsNotAStagedFile)
{
    const fs::path staging = m_root / "downloads-staging";
    const fs::path file = staged("report.csv", "a,b\n");
    // Staged and then removed, so the path has the right shape and lies in a real download folder,
    // but no file is there.
    const fs::path vanished = staged("gone.csv", "x");
    fs::remove(vanished);
    writeText(m_root / "outside.txt", "keep me");
    const fs::path link = file.parent_path() / "link.txt";
    fs::create_symlink(m_root / "outside.txt", link);

    const std::string notStaged = "That file is not a staged download.";
    // The wrong sources are the staging root, a download folder, a file outside, a missing file, a
    // link leading outside and an empty path.
    for (const fs::path& from :
         {staging, file.parent_path(), m_root / "outside.txt", vanished, link, fs::path()}) {
        EXPECT_EQ(finalize(from, m_root / "saved/out.txt"), refused(notStaged)) << from;
        // Discard treats the same sources differently from finalize: the command succeeds and
        // answers false, meaning that nothing was deleted.
        EXPECT_EQ(call("download_discard", Json{{"from", from.string()}}),
                  std::make_pair(true, std::string("false")))
            << from;
    }
    EXPECT_EQ(readText(m_root / "outside.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(m_root / "saved/out.txt"));

    // The source is a proper staged file here, so the refusal can only come from the empty
    // destination.
    EXPECT_EQ(finalize(file, ""), refused("No destination was chosen."));
    EXPECT_EQ(readText(file), "a,b\n") << "the staged file is left alone";

    // The "to" argument is absent rather than empty. Only the failure is checked, not its wording.
    EXPECT_FALSE(call("download_finalize", Json{{"from", file.string()}}).first);
    // Only the main window may call them.
    EXPECT_FALSE(call("download_finalize",
                      Json{{"from", file.string()}, {"to", (m_root / "x.txt").string()}},
                      "float-1")
                     .first);
    EXPECT_FALSE(call("download_discard", Json{{"from", file.string()}}, "float-1").first);
    EXPECT_EQ(readText(file), "a,b\n");
}

TEST_F(EmbedDownloadsTest, FinalizeMakesTheFolderReplacesAFileAndTidiesStaging)
{
    const fs::path file = staged("report.csv", "new");
    // Neither deep nor er exists yet, so the command has to create the parents of the destination
    // itself.
    const fs::path to = m_root / "deep/er/report.csv";
    EXPECT_EQ(finalize(file, to), answered(to));
    EXPECT_EQ(readText(to), "new");
    EXPECT_FALSE(fs::exists(file.parent_path())) << "the emptied download folder goes";
    EXPECT_TRUE(fs::is_directory(m_root / "downloads-staging"));

    // This file is in a new download folder, since the first one was removed, and the destination
    // now holds "new".
    const fs::path again = staged("report.csv", "newer");
    EXPECT_EQ(finalize(again, to), answered(to));
    EXPECT_EQ(readText(to), "newer") << "an existing file is replaced";
}

TEST_F(EmbedDownloadsTest, FinalizeToAnotherFileSystemCopiesThenDropsTheStagedCopy)
{
    fs::path other;
    for (const char* candidate : {"/dev/shm", "/run/user", "/tmp", "/var/tmp"}) {
        std::error_code ec;
        // A candidate must exist, be on another device than the test's folder and be writable. The
        // error_code overload makes a missing candidate count as false instead of throwing.
        if (fs::is_directory(candidate, ec) && deviceOf(candidate) != deviceOf(m_root) &&
            ::access(candidate, W_OK) == 0) {
            other = candidate;
            break;
        }
    }
    // GTEST_SKIP returns from the test, so the code below can rely on other being set.
    if (other.empty())
        GTEST_SKIP() << "no second writable file system here";
    const fs::path dir = other / ("vantrel-save-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path to = dir / "sub/report.csv";
    writeText(to, "old contents");

    // That is 3,145,745 bytes. The odd 17 at the end mean that a copy made in power-of-two blocks
    // has to handle a short last block.
    const std::string big(3 * 1024 * 1024 + 17, 'z');
    const fs::path file = staged("report.csv", big);
    EXPECT_EQ(finalize(file, to), answered(to));
    EXPECT_EQ(readText(to), big);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    // The folder must hold report.csv and nothing else once the copy is done.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(to.parent_path()))
        ++left;
    EXPECT_EQ(left, 1u) << "no temporary file stays beside the destination";

    // A copy that cannot be written leaves the staged file and the old destination whole.
    const fs::path second = staged("report.csv", "other");
    // Without write permission no file can be created in or renamed into the folder. Read and
    // execute stay, so the old report.csv can still be opened for the check below.
    fs::permissions(to.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not bound by these permissions, so the copy would succeed and there would be no
    // failure to check.
    if (::geteuid() != 0) {
        auto result = finalize(second, to);
        EXPECT_FALSE(result.first);
        // rfind with position 0 tests the start of the text only, as the system's reason after the
        // colon varies.
        EXPECT_EQ(result.second.rfind("Could not write " + to.string() + ": ", 0), 0u)
            << result.second;
        EXPECT_EQ(readText(second), "other");
        EXPECT_EQ(readText(to), big);
    }
    // Write permission has to come back before remove_all, which could not delete the folder's
    // entries without it.
    fs::permissions(to.parent_path(), fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST_F(EmbedDownloadsTest, DiscardDeletesTheStagedFileAndItsFolderOnly)
{
    const fs::path file = staged("x.bin", "x");
    EXPECT_EQ(call("download_discard", Json{{"from", file.string()}}),
              std::make_pair(true, std::string("true")));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_EQ(call("download_discard", Json{{"from", file.string()}}),
              std::make_pair(true, std::string("false")))
        << "already gone";
}

TEST_F(EmbedDownloadsTest, WithoutAStagingFolderNothingIsMovedOrDeleted)
{
    // Staged while the root is still set, so a real file is at stake when the commands turn it
    // down.
    const fs::path file = staged("x.bin", "x");
    m_staging->setRoot(std::nullopt);
    EXPECT_EQ(finalize(file, m_root / "y.bin"),
              refused("The download staging folder is unavailable."));
    // The missing root is reported ahead of the empty destination, which would otherwise give "No
    // destination was chosen."
    EXPECT_EQ(finalize(file, ""), refused("The download staging folder is unavailable."));
    EXPECT_EQ(call("download_discard", Json{{"from", file.string()}}),
              std::make_pair(true, std::string("false")));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(m_staging->makeDownloadFolder(1).ok());
}

} // namespace
