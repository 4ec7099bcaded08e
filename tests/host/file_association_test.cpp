// Whether the association step writes the user's own desktop entry: always for a program run
// from a build tree, never when the desktop entry installed beside the executable starts it.

#include "platform/file_association.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel::platform;

namespace {

// The test's name keeps the two tests' folders apart and the process id keeps test programs
// running at once apart. A leftover folder of the same name is emptied first, so a test starts
// without old entries.
fs::path freshDir(const std::string& name)
{
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-association-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The association step refreshes the caches in detached children that may still be writing
// below the folder: remove it once they let go.
void removeWhenSettled(const fs::path& dir)
{
    // Tries for about five seconds, 100 rounds with 50 ms between them, and then gives up without
    // failing the test. The error code overload matters: a child that adds a file during the
    // removal makes it fail, which here means another round and not an exception.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ec && !fs::exists(dir))
            return;
        ::usleep(50 * 1000);
    }
}

void writeFile(const fs::path& path, const std::string& text, bool executable = false)
{
    // Callers name files in folders that do not exist yet, so the parents come first; a stream
    // opened in a missing folder would write nothing and say nothing.
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // permissions change or a test reads the file.
    std::ofstream(path) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all);
}

std::string entryWithExec(const std::string& exec)
{
    // The second group carries an Exec of its own, so a reader that ignored group headers could
    // pick up "other" in place of the program's line.
    return "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=" + exec +
           "\n\n[Desktop Action new]\nExec=other\n";
}

TEST(FileAssociation, AnInstalledEntryCountsOnlyWhenItStartsThisExecutable)
{
    const fs::path dir = freshDir("installed");
    const fs::path exe = dir / "usr/bin/vantrel", other = dir / "elsewhere/vantrel";
    writeFile(exe, "", true);
    writeFile(other, "", true);
    fs::create_directories(dir / "link");
    fs::create_symlink(exe, dir / "link/vantrel");
    const fs::path entry = installedDesktopEntry(exe);
    // Paths compare element by element without touching the disk, so the expected value has to
    // keep the "bin/.." step just as the function builds it.
    EXPECT_EQ(entry, dir / "usr/bin/../share/applications/com.vantrel.app.desktop");

    const std::string inUsrBin = (dir / "usr/bin").string();
    // Both folders hold an executable called vantrel. With elsewhere in front, the bare name
    // resolves to the other program, so the entry does not count for this one.
    const std::string elsewhereFirst = (dir / "elsewhere").string() + ":" + inUsrBin;
    struct Case
    {
        const char* name;
        std::optional<std::string> exec; // no entry at all when empty
        std::string path;
        bool starts;
    };
    for (const Case& c : {
             Case{"no installed entry", std::nullopt, inUsrBin, false},
             Case{"bare name found on PATH", "vantrel %F", inUsrBin, true},
             Case{"bare name, another program first on PATH", "vantrel %F", elsewhereFirst, false},
             Case{"bare name not on PATH", "vantrel %F", "", false},
             Case{"relative PATH folder ignored", "vantrel %F", "usr/bin", false},
             Case{"absolute path to this program", exe.string() + " %F", "", true},
             Case{"quoted path through a link", "\"" + (dir / "link/vantrel").string() + "\" %F", "",
                  true},
             Case{"absolute path to another program", other.string() + " %F", inUsrBin, false},
             Case{"no Exec in the entry group", "", inUsrBin, false},
         }) {
        // Each case starts without an entry; otherwise a case with no Exec value would still see
        // the file of the case before it.
        fs::remove(entry);
        // No value leaves the file out, while an empty string writes an entry whose main group has
        // no Exec line. Both must answer false, but by different routes.
        if (c.exec)
            writeFile(entry, c.exec->empty() ? "[Desktop Entry]\nName=Vantrel\n"
                                             : entryWithExec(*c.exec));
        EXPECT_EQ(installedEntryStarts(entry, exe, c.path), c.starts) << c.name;
    }
    fs::remove_all(dir);
}

TEST(FileAssociation, LeavingTheEntryToTheInstalledOneWritesOnlyTheDefault)
{
    const fs::path dir = freshDir("own-entry");
    const AssociationPlaces places{dir / "data", dir / "config"};
    const fs::path entry = places.dataHome / "applications/com.vantrel.app.desktop";
    const fs::path mimePackage = places.dataHome / "mime/packages/com.vantrel.app.xml";
    const fs::path mimeApps = places.configHome / "mimeapps.list";

    // Leaving the entry to the installed one must also leave out the MIME package; only
    // mimeapps.list in the config folder is written.
    auto installed = registerFileAssociation(places, "/usr/bin/vantrel", OwnEntry::LeaveToInstalled);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(*installed);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(mimePackage));
    EXPECT_TRUE(fs::exists(mimeApps));

    // A build tree's program writes its own entry, naming itself.
    auto own = registerFileAssociation(places, "/src/build/vantrel", OwnEntry::Write);
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE(*own);
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The executable stands in quotes in the written Exec line, followed by the placeholder for
    // one file.
    EXPECT_NE(text.find("Exec=\"/src/build/vantrel\" %f"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(mimePackage));
    removeWhenSettled(dir);
}

} // namespace
