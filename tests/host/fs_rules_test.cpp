// Where the file service may read and write, and which folder is the data folder.

#include "app/cache_epoch.h"
#include "app/window_state.h"
#include "files/beneath.h"
#include "files/data_folder.h"
#include "files/fs_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vantrel::files;

namespace {

// Checks which paths the file service opens or locates, and which folder is picked for data,
// against real folders and links. Each test gets an empty tree under the system's temp folder, and
// helpers add folders and one-byte files to it by relative name. The path tests build an
// AllowedRoots over parts of that tree, grant further paths, then compare the refusal text or the
// identity of the opened file with what is on disk. The data folder tests grow one tree step by
// step, so their expectations hold only in the order written. Everything below the root goes at
// the end of each test.
class TempTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is named after the test alone, so a run that died halfway leaves one that the
        // next run finds again and clears before use. Tests running at the same time therefore
        // need different names.
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-fs-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The folder has to exist before canonical can resolve it. With links in the temp path
        // already followed, paths built from m_root can be compared as they stand with paths the
        // code has resolved.
        m_root = fs::canonical(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path dir(const std::string& rel)
    {
        // Missing parents are made too, and a folder that already exists is kept with its
        // contents.
        fs::create_directories(m_root / rel);
        return m_root / rel;
    }
    fs::path file(const std::string& rel)
    {
        // An ofstream does not create folders, so the parents come first. The stream is a
        // temporary, closed at the end of its statement, so the byte is written before the path is
        // returned.
        fs::create_directories((m_root / rel).parent_path());
        std::ofstream(m_root / rel) << "x";
        return m_root / rel;
    }

    // Absolute and free of links once SetUp has run. TearDown deletes it recursively, and
    // remove_all removes a link itself rather than what it leads to, so links pointing out of the
    // tree do no harm.
    fs::path m_root;
};

using PathRules = TempTree;

// What the read rule and the write rule say of a path: "" when allowed (whatever the file system
// then answers), otherwise the refusal.
std::string readRule(const AllowedRoots& roots, const std::string& path)
{
    // O_PATH takes a handle without needing read permission on the file itself, so the answer is
    // about the path and not about its contents.
    return roots.open(path, O_PATH).refusal;
}
std::string writeRule(const AllowedRoots& roots, const std::string& path)
{
    // Target::File demands that the last component name a file. That is why a root itself and a
    // path ending in "/" are refused here while the read rule lets them through.
    return roots.locate(path, AllowedRoots::Target::File).refusal;
}

// The same file: same device and inode.
bool sameFile(int fd, const fs::path& path)
{
    struct stat a{}, b{};
    // A descriptor of -1 from a refused open gives false before fstat is tried. Inode numbers are
    // unique only within one device, so both are compared. stat follows links, so a path that is a
    // link stands for its target.
    return fd >= 0 && ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST_F(PathRules, AllowsOnlyPathsInsideTheRootsWithTheirMessages)
{
    const fs::path data = dir("data");
    const fs::path art = dir("art");
    file("outside/secret.txt");
    dir("data/sub");
    file("data/file.txt");
    // By its name this link lies inside data, but it leads to a sibling folder. The rows use it
    // once with a file that exists behind it and once with one that does not.
    fs::create_directory_symlink(m_root / "outside", data / "link-out");
    // The second argument is the file that keeps grants between runs. These roots have none.
    AllowedRoots roots({data, art}, std::nullopt);

    struct Case
    {
        std::string path;
        bool read;  // the read rule allows it
        bool write; // the write rule allows it (as a file)
    };
    const std::string d = data.string();
    // Built by count, since a "\0" literal would become an empty string. A C call given the path
    // with this byte appended would see only data/file.txt, which is allowed, so the refusal shows
    // that the whole string is judged.
    const std::string nul(1, '\0');
    // With data at R/data, "nx/../../outside/secret.txt" goes to R/data/nx, back to R/data, up to
    // R and down to R/outside. It is refused although nx does not exist and the system could not
    // resolve it. "nx/./file" stays at R/data/nx/file and passes.
    const Case cases[] = {
        {d + "/page_1/page.json", true, true}, // missing: the file system answers, not the rule
        {d + "/new/deeper/file.txt", true, true},
        {d + "/file.txt", true, true},
        {d + "//sub/./file.txt", true, true},
        {d, true, false}, // a root itself is never written as a file
        {art.string() + "/x.png", true, true},
        {d + "/sub/../file.txt", true, true},        // `..` that stays inside
        {d + "/../outside/secret.txt", false, false}, // existing `..` resolved by the system
        {d + "/nx/../../outside/secret.txt", false, false}, // `..` in the missing tail
        {d + "/nx/./file", true, true},                     // "." is nothing
        {d + "/link-out/secret.txt", false, false},         // a link out of the data folder
        {d + "/link-out/new.txt", false, false},
        {m_root.string() + "/data-sibling/x", false, false}, // a shared prefix is not inside
        {"", false, false},
        {d + "/file.txt" + nul, false, false}, // never cut at a NUL
        {d + nul + "/../../outside/secret.txt", false, false},
        {d + "/sub/", true, false}, // a trailing "/" names no file to write
        {d + "/new.txt/", true, false},
        {d + "/new.txt/.", true, false},
    };
    for (const Case& c : cases) {
        // The whole message is compared, path included and exactly as the caller wrote it, so the
        // unresolved spelling has to come back. The two rules differ in their prefix, which shows
        // which of them refused.
        EXPECT_EQ(readRule(roots, c.path), c.read ? "" : "path not allowed: " + c.path) << c.path;
        EXPECT_EQ(writeRule(roots, c.path), c.write ? "" : "write path not allowed: " + c.path)
            << c.path;
    }
    // The path is spelled with ".." here, so only the identity of the opened file can show that
    // the descriptor belongs to data/file.txt.
    const Lookup opened = roots.open(d + "/sub/../file.txt", O_RDONLY);
    EXPECT_TRUE(sameFile(opened.fd.get(), data / "file.txt")) << "operations act on what was opened";
}

// One table is run through both ways of opening, and each row must give the same result either
// way. Links may be absolute or relative, as long as the place they end at lies inside a root or
// is a granted file.
TEST_F(PathRules, FollowsLinksOnlyWhileTheyStayInsideTheRootsAlsoWithoutOpenat2)
{
    const fs::path data = dir("data");
    const fs::path page = file("data/page_1/page.json");
    const fs::path secret = file("outside/secret.txt");
    file("data/inside.txt");
    fs::create_directory_symlink(m_root / "outside", data / "link-out");
    // A relative target is read from the folder holding the link, so this one leads to
    // data/../outside and leaves the root, while "page_1" below leads to data/page_1 and stays.
    fs::create_directory_symlink("../outside", data / "relative-out");
    fs::create_directory_symlink(data / "page_1", data / "link-in");
    fs::create_directory_symlink("page_1", data / "relative-in");
    fs::create_symlink(data / "inside.txt", data / "file-link");
    // /proc/self/root is a link the kernel provides to the process's root folder, so this path
    // ends at /etc/hostname, far from data.
    fs::create_symlink("/proc/self/root/etc/hostname", data / "magic");
    // The link is made before its target. A symbolic link may dangle, and the next line creates
    // the folder it names.
    fs::create_directory_symlink(m_root / "elsewhere", m_root / "to-elsewhere");
    const fs::path picked = file("elsewhere/picked.txt");
    file("elsewhere/not-picked.txt");

    struct Case
    {
        std::string path;
        // The file the descriptor must turn out to be, compared by identity because several rows
        // reach one file by different names.
        fs::path opens; // empty: refused
    };
    const std::string d = data.string();
    const Case cases[] = {
        {page.string(), page},
        {d + "/link-in/page.json", page},
        {d + "/relative-in/page.json", page},
        {d + "/file-link", data / "inside.txt"},
        {d + "/page_1/../inside.txt", data / "inside.txt"},
        {picked.string(), picked},                                 // a granted file
        {(m_root / "to-elsewhere/picked.txt").string(), picked},   // by a name through a link
        {d + "/link-out/secret.txt", {}},
        {d + "/relative-out/secret.txt", {}},
        {d + "/magic", {}},
        {secret.string(), {}},
        {(m_root / "elsewhere/not-picked.txt").string(), {}}, // only the granted name
        {(m_root / "elsewhere").string(), {}},
        {picked.string() + "/..", {}},
    };
    for (bool walk : {false, true}) {
        // This is a free function, not a setting of one AllowedRoots. The roots are built after
        // it, inside the loop, so no folder taken during the first pass serves the second.
        useComponentWalk(walk);
        AllowedRoots roots({data}, std::nullopt);
        // The grant covers this one file. Its neighbour, the folder holding it and "picked.txt/.."
        // stay refused, while the name through to-elsewhere works because it resolves to the
        // granted file.
        roots.grant(picked.string());
        for (const Case& c : cases) {
            const Lookup opened = roots.open(c.path, O_RDONLY);
            if (c.opens.empty()) {
                EXPECT_EQ(opened.refusal, "path not allowed: " + c.path) << c.path << " walk " << walk;
            } else {
                EXPECT_TRUE(sameFile(opened.fd.get(), c.opens)) << c.path << " walk " << walk;
            }
        }
    }
    // The setting outlasts the roots, so it is put back for tests that run later. The loop uses
    // only EXPECT, which does not leave the test, so a failing row cannot skip this line.
    useComponentWalk(false);
}

TEST_F(PathRules, KeepsARootsFolderOpenAndTakesItAgainOnlyWhereItWas)
{
    const fs::path data = dir("data");
    file("data/a.txt");
    AllowedRoots roots({data}, std::nullopt);
    // The root is used once while its first folder still exists, so the steps below meet roots
    // that have already opened it.
    ASSERT_TRUE(roots.open((data / "a.txt").string(), O_RDONLY).fd.valid());

    // Removed and made again by the user: found again.
    fs::remove_all(data);
    // Creating the file makes data again as a new folder. A handle on the removed one would not
    // contain b.txt, so the open succeeds only if the folder is taken anew.
    file("data/b.txt");
    EXPECT_TRUE(sameFile(roots.open((data / "b.txt").string(), O_RDONLY).fd.get(), data / "b.txt"));

    // Replaced by a link to another folder: the root does not move with the name.
    fs::remove_all(data);
    // The file exists behind the link before the check, so data/b.txt can be reached by name, and
    // the refusal cannot come from a missing file.
    file("elsewhere/b.txt");
    fs::create_directory_symlink(m_root / "elsewhere", data);
    EXPECT_EQ(readRule(roots, (data / "b.txt").string()),
              "path not allowed: " + (data / "b.txt").string());
}

TEST_F(PathRules, AGrantedFileIsWrittenInItsFolderByItsNameOnly)
{
    const fs::path data = dir("data");
    const fs::path picked = file("elsewhere/picked.txt");
    const fs::path saveAs = m_root / "elsewhere/new-name.png"; // a save dialog's new file
    AllowedRoots roots({data}, std::nullopt);
    roots.grant(picked.string());
    // Nothing exists under this name yet. A grant may name a file still to be created, provided
    // its folder can be found.
    roots.grant(saveAs.string());

    // locate gives back an open folder and a bare name in place of a path, so the write can be
    // done relative to that folder whatever happens to the path afterwards.
    WriteTarget target = roots.locate(saveAs.string(), AllowedRoots::Target::File);
    ASSERT_TRUE(target.folder.valid()) << target.refusal << target.error;
    EXPECT_EQ(target.name, "new-name.png");
    EXPECT_TRUE(sameFile(target.folder.get(), m_root / "elsewhere"));
    // The folder was opened for new-name.png only. Another name in it is still refused, so
    // granting a file does not grant its folder.
    EXPECT_EQ(writeRule(roots, (m_root / "elsewhere/other.txt").string()),
              "write path not allowed: " + (m_root / "elsewhere/other.txt").string());
    // By its text this path lies below the granted file, so the rule does not refuse it. The
    // obstacle is that picked.txt is no folder, which arrives in the error field as the system's
    // ENOTDIR.
    EXPECT_EQ(roots.locate(picked.string() + "/x", AllowedRoots::Target::File).error, ENOTDIR);

    // Swapped for a link, the granted name no longer leads anywhere.
    fs::remove(picked);
    // The link takes over the granted name but leads to a file outside every root and grant. That
    // file is created on the next line, so the refusal is not due to a dangling link.
    fs::create_symlink(m_root / "secret", picked);
    file("secret");
    EXPECT_EQ(readRule(roots, picked.string()), "path not allowed: " + picked.string());
}

TEST_F(PathRules, GrantsAllowWhatTheUserHandedOverAndOutliveTheRun)
{
    const fs::path data = dir("data");
    const fs::path picked = file("elsewhere/picked.vantrelx");
    const fs::path folder = dir("dropped");
    // Only the folder is made here. The grants file appears when the first grant is kept.
    const fs::path grants = dir("appdata") / AllowedRoots::kGrantsFileName;
    {
        // The inner scope ends these roots before the next ones are built, so nextRun can know the
        // grants only from the file.
        AllowedRoots roots({data}, grants);
        EXPECT_NE(readRule(roots, picked.string()), "");
        roots.grant(picked.string());
        roots.grant(folder.string());
        roots.grant((m_root / "nx/../escape").string()); // a `..` tail is never granted
        roots.grant(folder.string() + std::string(1, '\0') + "/../.."); // nor a NUL
        // The same path was refused a few lines up, so the grant is what changed the answer. A
        // granted file admits itself alone, a granted folder what lies below it, including files
        // not yet made.
        EXPECT_EQ(readRule(roots, picked.string()), "");
        EXPECT_NE(readRule(roots, (m_root / "elsewhere/other.txt").string()), "");
        EXPECT_EQ(writeRule(roots, (folder / "new.txt").string()), "");
    }
    // Exactly owner read and write, 0600. The mask keeps the nine permission bits and drops the
    // rest of the mode.
    EXPECT_EQ((fs::status(grants).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    AllowedRoots nextRun({data}, grants);
    // The list comes back in the order of granting, and the path with ".." and the one with a NUL
    // are absent.
    EXPECT_EQ(nextRun.grants(), (std::vector<fs::path>{picked, folder}));
    EXPECT_EQ(readRule(nextRun, (folder / "a/b.txt").string()), "");
}

TEST_F(PathRules, TheHostsOwnFilesAreNeverWrittenMovedOrCreatedByThePage)
{
    const fs::path appData = dir("home/.local/share/app");
    const fs::path config = dir("home/.config/Vantrel");
    const fs::path data = dir("data");
    file("home/.local/share/app/granted-paths.json");
    dir("home/.local/share/app/webview/Local Storage");
    dir("home/.local/share/app/duet");
    file("home/.local/share/app/skins/mine.json");
    const HostFiles host = HostFiles::of(appData, config, std::nullopt);
    // The names the host writes are the ones protected.
    const std::vector<std::string> protectedFiles = host.folders().front().files;
    // The names come from the constants of the code that writes these files, so renaming one there
    // without protecting the new name fails here.
    for (const char* name : {vantrel::app::window_state::kFileName, vantrel::app::kCacheEpochFile,
                             AllowedRoots::kGrantsFileName}) {
        EXPECT_NE(std::find(protectedFiles.begin(), protectedFiles.end(), name), protectedFiles.end())
            << name;
    }

    // App data is a root and the home above it is granted, so each refused row is refused by the
    // host's list against two permissions.
    AllowedRoots roots({data, appData}, std::nullopt, host);
    roots.grant((m_root / "home").string()); // the whole home, as a dialog may hand over
    struct Case
    {
        std::string path;
        bool allowed;
    };
    const std::string a = appData.string();
    // Temporary names used while a file is being replaced are covered, but
    // "granted-paths.json.bak" is not, so a shared beginning is not enough. The folders above app
    // data are refused as well, because moving one would carry the host's files along. The same
    // file name inside data is free, since protection belongs to the folder and not to the name.
    const Case cases[] = {
        {a + "/granted-paths.json", false},
        {a + "/.granted-paths.json.tmp-Ab12Cd", false},
        {a + "/window-state.json", false},
        {a + "/window-state.json.tmp", false},
        {a + "/webview-cache-epoch.txt", false},
        {a + "/duet", false},
        {a + "/duet/identity.key", false},
        {a + "/webview", false},
        {a + "/webview/Local Storage/leveldb.log", false},
        {config.string() + "/vodud-avarid.json", false},
        {(m_root / "home/.local/share").string() + "/app", false}, // the folder itself
        {(m_root / "home/.local").string(), false},                // a folder holding it
        {(m_root / "home/.config").string(), false},
        {a + "/skins/mine.json", true}, // the page's own files stay writable
        {a + "/notes.json", true},
        {a + "/granted-paths.json.bak", true},
        {(m_root / "home/.local/share/other").string(), true},
        {data.string() + "/granted-paths.json", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeRule(roots, c.path), c.allowed ? "" : "write path not allowed: " + c.path)
            << c.path;
        // The list restricts writing only. The key file in the next test is the exception that
        // cannot be read either.
        EXPECT_EQ(readRule(roots, c.path), "") << "still readable: " << c.path;
    }
    EXPECT_EQ(roots.ensureFolder(a + "/duet/keys").refusal,
              "write path not allowed: " + a + "/duet/keys");
    EXPECT_EQ(roots.ensureFolder(a + "/webview/x").refusal,
              "write path not allowed: " + a + "/webview/x");
    // A refusal alone would not show that nothing was made first, so the disk is checked too.
    EXPECT_FALSE(fs::exists(appData / "duet/keys"));
    EXPECT_FALSE(fs::exists(appData / "webview/x"));
    EXPECT_EQ(roots.ensureFolder(a + "/skins/more").error, 0);

    // A host folder that does not exist yet cannot be made by the page either.
    const HostFiles later = HostFiles::of(m_root / "home/.local/share/later", config, std::nullopt);
    // The later folder is absent from disk, so it cannot be recognised by identity and has to be
    // matched by its path. The refusal must also come before any parent is made, which the last
    // check confirms.
    AllowedRoots early({m_root / "home"}, std::nullopt, later);
    const std::string missing = (m_root / "home/.local/share/later").string();
    EXPECT_EQ(early.ensureFolder(missing + "/x").refusal, "write path not allowed: " + missing + "/x");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PathRules, TheSecretsKeyFileIsNeitherReadNorWrittenByAnyRoute)
{
    const fs::path appData = dir("home/.local/share/app");
    const fs::path data = dir("data");
    file("home/.local/share/app/secret.key");
    file("home/.local/share/app/notes.json");
    // Neither the folder nor the name of this link hints at the key, so it is caught only by where
    // it leads.
    fs::create_symlink(appData / "secret.key", data / "key-link");
    const HostFiles host = HostFiles::of(appData, m_root / "home/.config/Vantrel", std::nullopt);
    AllowedRoots roots({data, appData}, std::nullopt, host);
    roots.grant((m_root / "home").string());
    const std::string a = appData.string();
    // Doubled slashes, "." and "..", and a link all end at one file. Each spelling is refused with
    // its own text in the message.
    for (const std::string& path : {a + "/secret.key", a + "//./secret.key", a + "/../app/secret.key",
                                    (data / "key-link").string(),
                                    (m_root / "home/.local/share/app/secret.key").string()}) {
        // O_RDONLY would give the contents and O_PATH a bare handle to the file. Neither may be
        // handed out.
        for (int flags : {O_RDONLY, O_PATH}) {
            const Lookup opened = roots.open(path, flags);
            EXPECT_FALSE(opened.fd.valid()) << path;
            EXPECT_EQ(opened.refusal, "path not allowed: " + path) << path;
        }
    }
    EXPECT_EQ(writeRule(roots, a + "/secret.key"), "write path not allowed: " + a + "/secret.key");
    EXPECT_EQ(writeRule(roots, a + "/.secret.key.tmp-0123abcd"),
              "write path not allowed: " + a + "/.secret.key.tmp-0123abcd");
    // Its neighbours stay the page's, and a file of that name elsewhere is any file.
    EXPECT_EQ(readRule(roots, a + "/notes.json"), "");
    file("data/secret.key");
    EXPECT_EQ(readRule(roots, (data / "secret.key").string()), "");
    EXPECT_EQ(writeRule(roots, (data / "secret.key").string()), "");
}

using DataFolder = TempTree;

TEST_F(DataFolder, PrefersTheOverrideThenWorkThenCreatesTheDefault)
{
    // The docs folder is named but not created, so at first it offers no candidate. The third
    // place is the one where the override file is kept.
    DataFolderPlaces places{dir("home"), m_root / "docs", dir("config"), std::nullopt, std::nullopt};
    const fs::path primary = m_root / "home/Documents/VantrelFiles";

    // Nothing anywhere: the primary candidate is created.
    EXPECT_EQ(resolveDataFolder(places), primary);
    EXPECT_TRUE(fs::is_directory(primary));

    // A redirected Documents folder holding work beats the empty primary one.
    dir("docs/VantrelFiles/page_1");
    dir("docs/VantrelFiles/page_2");
    dir("docs/VantrelFiles/Page_3"); // not counted
    file("docs/VantrelFiles/page_4");
    // Each page_ folder counts ten, so page_1 and page_2 make 20. Page_3 fails on its capital
    // letter and page_4 on being a file.
    EXPECT_EQ(scoreCandidate(m_root / "docs/VantrelFiles"), 20u);
    EXPECT_EQ(resolveDataFolder(places), m_root / "docs/VantrelFiles");

    // A cloud folder scoring the same loses the tie; scoring more, it wins.
    places.oneDrive = m_root / "cloud";
    dir("cloud/Documents/VantrelFiles/page_1");
    dir("cloud/Documents/VantrelFiles/page_2");
    EXPECT_EQ(resolveDataFolder(places), m_root / "docs/VantrelFiles");
    file("cloud/Documents/VantrelFiles/books/readme.txt");
    EXPECT_EQ(scoreCandidate(m_root / "cloud/Documents/VantrelFiles"), 20u) << "books holds no folder";
    dir("cloud/Documents/VantrelFiles/books/book_1");
    EXPECT_EQ(resolveDataFolder(places), m_root / "cloud/Documents/VantrelFiles");

    // Work in the primary candidate ends the search there.
    dir("home/Documents/VantrelFiles/page_1");
    EXPECT_EQ(resolveDataFolder(places), primary);

    // The override wins when it names an existing folder, exactly as written.
    const fs::path chosen = dir("chosen");
    // The chosen folder is empty, so it would lose on score. The override is taken before any
    // candidate is considered.
    ASSERT_TRUE(setOverride(places.roamingConfig, chosen.string()).ok());
    EXPECT_EQ(resolveDataFolder(places), chosen);
    fs::remove_all(chosen);
    EXPECT_EQ(resolveDataFolder(places), primary) << "a deleted override folder is ignored";
    EXPECT_TRUE(fs::exists(places.roamingConfig / kOverrideFileName)) << "and the file is left";
}

TEST_F(DataFolder, ValidatesAndClearsTheOverride)
{
    // This folder is not created here, so the first valid setOverride has to make it.
    const fs::path config = m_root / "config";
    EXPECT_EQ(setOverride(config, "relative/dir").error(), "Vodud Avarid path must be absolute");
    const fs::path aFile = file("plain.txt");
    EXPECT_EQ(setOverride(config, aFile.string()).error(), "not a directory: " + aFile.string());
    // Both refused calls stopped before writing, so a bad path never reaches the file.
    EXPECT_FALSE(fs::exists(config / kOverrideFileName));

    const fs::path chosen = dir("chosen");
    ASSERT_TRUE(setOverride(config, chosen.string()).ok());
    std::ifstream in(config / kOverrideFileName);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\"path\":\"" + chosen.string() + "\"}");
    EXPECT_TRUE(clearOverride(config).ok());
    // The second call finds no file and still succeeds, so clearing may be repeated.
    EXPECT_TRUE(clearOverride(config).ok());
    EXPECT_FALSE(fs::exists(config / kOverrideFileName));

    std::ofstream(config / kOverrideFileName) << R"({"path":""})";
    DataFolderPlaces places{dir("home"), m_root / "docs", config, std::nullopt, std::nullopt};
    EXPECT_EQ(resolveDataFolder(places), m_root / "home/Documents/VantrelFiles");
}

} // namespace
