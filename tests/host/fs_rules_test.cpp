// Where the file service may read and write, and which folder is the data folder.

#include "files/data_folder.h"
#include "files/fs_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vantrel::files;

namespace {

class TempTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-fs-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_root = fs::canonical(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path dir(const std::string& rel)
    {
        fs::create_directories(m_root / rel);
        return m_root / rel;
    }
    fs::path file(const std::string& rel)
    {
        fs::create_directories((m_root / rel).parent_path());
        std::ofstream(m_root / rel) << "x";
        return m_root / rel;
    }

    fs::path m_root;
};

using PathRules = TempTree;

TEST_F(PathRules, AllowsOnlyPathsInsideTheRootsAndReturnsTheCheckedPath)
{
    const fs::path data = dir("data");
    const fs::path art = dir("art");
    file("outside/secret.txt");
    fs::create_directory_symlink(m_root / "outside", data / "link-out");
    AllowedRoots roots({data, art}, std::nullopt);

    struct Case
    {
        std::string path;
        bool allowed;
    };
    const std::string d = data.string();
    const Case cases[] = {
        {d + "/page_1/page.json", true},              // missing tail: nearest ancestor decides
        {d + "/new/deeper/file.txt", true},
        {d, true},
        {art.string() + "/x.png", true},
        {d + "/../outside/secret.txt", false},        // existing `..` resolved by the system
        {d + "/nx/../../outside/secret.txt", false},  // `..` in the missing tail
        {d + "/nx/./file", false},
        {d + "/link-out/secret.txt", false},          // a link out of the data folder
        {m_root.string() + "/data-sibling/x", false}, // a shared prefix is not inside
        {"", false},
    };
    for (const Case& c : cases) {
        const auto read = roots.checkRead(c.path);
        EXPECT_EQ(read.ok(), c.allowed) << c.path;
        if (!c.allowed) {
            EXPECT_EQ(read.error(), "path not allowed: " + c.path);
            EXPECT_EQ(roots.checkWrite(c.path).error(), "write path not allowed: " + c.path);
        }
    }
    dir("data/sub");
    const auto checked = roots.checkRead(d + "/sub/../page_2");
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, data / "page_2") << "operations act on the checked path";
}

TEST_F(PathRules, OpensInOneWalkOnlyAFileThatTheFullCheckWouldAllowAtThatVeryName)
{
    const fs::path data = dir("data");
    const fs::path page = file("data/page_1/page.json");
    file("outside/secret.txt");
    file("data/inside.txt");
    fs::create_directory_symlink(m_root / "outside", data / "link-out");
    fs::create_directory_symlink(data / "page_1", data / "link-in");
    fs::create_symlink(data / "inside.txt", data / "file-link");
    const fs::path picked = file("elsewhere/picked.txt");
    AllowedRoots roots({data}, std::nullopt);
    roots.grant(picked.string());

    const std::string d = data.string();
    EXPECT_TRUE(roots.openCanonicalForRead(page.string()).valid());
    EXPECT_TRUE(roots.openCanonicalForRead(picked.string()).valid()) << "a granted file";
    // Links anywhere on the way, even to places inside, are left to the full check, which
    // resolves them; so are names that are not canonical, missing files and outside paths.
    const std::string declined[] = {
        d + "/link-out/secret.txt",
        d + "/link-in/page.json",
        d + "/file-link",
        d + "/page_1/../inside.txt",
        d + "/./inside.txt",
        d + "//inside.txt",
        d + "/page_1/",
        d + "/missing.txt",
        m_root.string() + "/outside/secret.txt",
        m_root.string() + "/data-sibling/x",
        d + "/inside.txt" + std::string(1, '\0') + "/x",
        "data/inside.txt",
        "",
        "/",
    };
    for (const std::string& path : declined)
        EXPECT_FALSE(roots.openCanonicalForRead(path).valid()) << path;
    // The full check still allows (or refuses) what it did.
    EXPECT_TRUE(roots.checkRead(d + "/link-in/page.json").ok());
    EXPECT_FALSE(roots.checkRead(d + "/link-out/secret.txt").ok());
}

TEST_F(PathRules, GrantsAllowWhatTheUserHandedOverAndOutliveTheRun)
{
    const fs::path data = dir("data");
    const fs::path picked = file("elsewhere/picked.vantrelx");
    const fs::path folder = dir("dropped");
    const fs::path grants = dir("appdata") / AllowedRoots::kGrantsFileName;
    {
        AllowedRoots roots({data}, grants);
        EXPECT_FALSE(roots.checkRead(picked.string()).ok());
        roots.grant(picked.string());
        roots.grant(folder.string());
        roots.grant((m_root / "nx/../escape").string()); // a `..` tail is never granted
        EXPECT_TRUE(roots.checkRead(picked.string()).ok());
        EXPECT_FALSE(roots.checkRead((m_root / "elsewhere/other.txt").string()).ok());
        EXPECT_TRUE(roots.checkWrite((folder / "new.txt").string()).ok());
    }
    EXPECT_EQ((fs::status(grants).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    AllowedRoots nextRun({data}, grants);
    EXPECT_EQ(nextRun.grants(), (std::vector<fs::path>{picked, folder}));
    EXPECT_TRUE(nextRun.checkRead((folder / "a/b.txt").string()).ok());
}

using DataFolder = TempTree;

TEST_F(DataFolder, PrefersTheOverrideThenWorkThenCreatesTheDefault)
{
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
    ASSERT_TRUE(setOverride(places.roamingConfig, chosen.string()).ok());
    EXPECT_EQ(resolveDataFolder(places), chosen);
    fs::remove_all(chosen);
    EXPECT_EQ(resolveDataFolder(places), primary) << "a deleted override folder is ignored";
    EXPECT_TRUE(fs::exists(places.roamingConfig / kOverrideFileName)) << "and the file is left";
}

TEST_F(DataFolder, ValidatesAndClearsTheOverride)
{
    const fs::path config = m_root / "config";
    EXPECT_EQ(setOverride(config, "relative/dir").error(), "Vodud Avarid path must be absolute");
    const fs::path aFile = file("plain.txt");
    EXPECT_EQ(setOverride(config, aFile.string()).error(), "not a directory: " + aFile.string());
    EXPECT_FALSE(fs::exists(config / kOverrideFileName));

    const fs::path chosen = dir("chosen");
    ASSERT_TRUE(setOverride(config, chosen.string()).ok());
    std::ifstream in(config / kOverrideFileName);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\"path\":\"" + chosen.string() + "\"}");
    EXPECT_TRUE(clearOverride(config).ok());
    EXPECT_TRUE(clearOverride(config).ok());
    EXPECT_FALSE(fs::exists(config / kOverrideFileName));

    std::ofstream(config / kOverrideFileName) << R"({"path":""})";
    DataFolderPlaces places{dir("home"), m_root / "docs", config, std::nullopt, std::nullopt};
    EXPECT_EQ(resolveDataFolder(places), m_root / "home/Documents/VantrelFiles");
}

} // namespace
