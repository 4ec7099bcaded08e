/*
 * Makes the program the user's default handler for its bundle type by writing small files below
 * the XDG folders. The text builders (desktopEntry, mimePackage, withDefaultHandler) only return
 * strings, and registerFileAssociation pairs each string with its path and passes it to
 * writeIfDifferent. installedEntryStarts reads an existing desktop entry and tells whether it
 * launches a given executable, the question behind the choice between the two OwnEntry values.
 * Registration stops at the first file that fails, and files written before it stay.
 */
#include "platform/file_association.h"

#include "platform/folders.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

const std::string kDesktopFile = std::string(kAppIdentifier) + ".desktop";
const std::string kMimePackageFile = std::string(kAppIdentifier) + ".xml";

fs::path xdgBase(const char* variable, const char* belowHome)
{
    // A relative value is ignored, as it would depend on the working folder.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return homeDir() / belowHome;
}

// A file that cannot be opened reads as empty text, the same as an empty file, so callers that
// care must check for existence themselves.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns false when the file already holds the text and true after a write. The new text goes to
// a temporary file in the same folder and is renamed over the target, so a reader sees either the
// old file or the complete new one.
Result<bool> writeIfDifferent(const fs::path& path, const std::string& text)
{
    std::error_code ec;
    if (fs::exists(path, ec) && readText(path) == text)
        return false;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(path.parent_path().string() + ": " + ec.message());
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because buffered text may reach the disk only now and a full
        // disk would show up here.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return fail(path.string() + ": could not be written");
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(path.string() + ": " + ec.message());
    }
    return true;
}

} // namespace

AssociationPlaces associationPlaces()
{
    return {xdgBase("XDG_DATA_HOME", ".local/share"), xdgBase("XDG_CONFIG_HOME", ".config")};
}

// Two passes, in this order: the first quotes for the Exec rules, the second escapes for the
// desktop file's string values. For /opt/a$b the first gives "/opt/a\$b" and the second doubles
// that backslash, giving "/opt/a\\$b". A percent sign is doubled so that it is not read as a field
// code such as %f.
std::string desktopExecArgument(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::string desktopEntry(const std::string& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantrel\n"
           "Comment=Vantrel - A creative desktop canvas\n"
           "Exec=" + desktopExecArgument(executable) + " %f\n"
           "MimeType=" + std::string(kBundleMimeType) + ";\n"
           "Terminal=false\n"
           "Categories=Graphics;Office;\n"
           "StartupWMClass=vantrel\n";
}

std::string mimePackage()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + std::string(kBundleMimeType) + "\">\n"
           "    <comment>Vantrel Page</comment>\n"
           "    <glob pattern=\"*.vantrelx\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// Running this on its own output gives the same text again, which is what lets writeIfDifferent
// skip the write on later starts. Empty input yields just the section header and the entry.
std::string withDefaultHandler(const std::string& mimeApps, const std::string& desktopFile)
{
    const std::string entry = std::string(kBundleMimeType) + "=" + desktopFile + ";";
    std::vector<std::string> lines;
    std::istringstream in(mimeApps);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    // Replace our key inside [Default Applications], or add it (and the section) when missing.
    bool inDefaults = false;
    bool placed = false;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line.front() == '[') {
            // The section ends here without our key, so the entry goes in before the next header;
            // after it, the entry would belong to the wrong section.
            if (inDefaults && !placed) {
                out.push_back(entry);
                placed = true;
            }
            inDefaults = line == "[Default Applications]";
        } else if (inDefaults && line.rfind(std::string(kBundleMimeType) + "=", 0) == 0) {
            // The first line with our key is replaced where it stands, and further ones are
            // dropped, so a single entry remains.
            if (!placed)
                out.push_back(entry);
            placed = true;
            continue;
        }
        out.push_back(line);
    }
    if (!placed) {
        // When the text ended inside the defaults section, the header is already there and only
        // the entry is missing.
        if (!inDefaults) {
            if (!out.empty() && !out.back().empty())
                out.emplace_back();
            out.emplace_back("[Default Applications]");
        }
        out.push_back(entry);
    }
    std::string text;
    for (const std::string& line : out)
        text += line + "\n";
    return text;
}

fs::path installedDesktopEntry(const fs::path& executable)
{
    return executable.parent_path() / ".." / "share" / "applications" / kDesktopFile;
}

bool installedEntryStarts(const fs::path& entryFile, const fs::path& executable,
                          const std::string& pathVariable)
{
    std::istringstream in(readText(entryFile));
    std::string program;
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.rfind("Exec=", 0) == 0) {
            // For "Exec=vantrel %f" the space is at 12, so 12 - 5 = 7 characters are taken:
            // "vantrel". Without a space the count becomes huge and substr stops at the end of the
            // line.
            program = line.substr(5, line.find(' ', 5) - 5);
            break;
        }
    }
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
        program = program.substr(1, program.size() - 2);
    // Also the way out when the entry file is missing, since it then reads as empty text.
    if (program.empty())
        return false;

    std::error_code ec;
    const fs::path self = fs::canonical(executable, ec);
    if (ec)
        return false;
    // Both sides are resolved through symbolic links, so a link in a bin folder that leads to this
    // executable counts as a match.
    auto isSelf = [&self](const fs::path& candidate) {
        std::error_code error;
        const fs::path resolved = fs::canonical(candidate, error);
        return !error && resolved == self;
    };
    if (program.find('/') != std::string::npos)
        return isSelf(program);
    // The bare name runs whatever the first PATH folder holding it gives.
    std::istringstream folders(pathVariable);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty and relative folders depend on the working folder, so they are passed over.
        if (folder.empty() || folder.front() != '/')
            continue;
        const fs::path candidate = fs::path(folder) / program;
        // The search ends at the first executable hit even if it is another program: a later
        // folder holding ours would not be reached by a launch either.
        if (::access(candidate.c_str(), X_OK) == 0)
            return isSelf(candidate);
    }
    return false;
}

Result<bool> registerFileAssociation(const AssociationPlaces& places, const std::string& executable,
                                     OwnEntry ownEntry)
{
    const fs::path applications = places.dataHome / "applications";
    const fs::path mime = places.dataHome / "mime";
    const fs::path mimeApps = places.configHome / "mimeapps.list";

    std::vector<std::pair<fs::path, std::string>> files;
    if (ownEntry == OwnEntry::Write) {
        files.emplace_back(applications / kDesktopFile, desktopEntry(executable));
        files.emplace_back(mime / "packages" / kMimePackageFile, mimePackage());
    }
    // Added in both modes: with LeaveToInstalled this is the only file considered.
    files.emplace_back(mimeApps, withDefaultHandler(readText(mimeApps), kDesktopFile));

    bool changed = false;
    bool entryChanged = false;
    for (const auto& [path, text] : files) {
        auto written = writeIfDifferent(path, text);
        if (!written)
            return fail(written.error());
        changed = changed || *written;
        // A new default in mimeapps.list counts as a change for the caller but does not by itself
        // start the cache tools below.
        entryChanged = entryChanged || (*written && path != mimeApps);
    }
    if (entryChanged) {
        // The caches are rebuilt in the background; start-up does not wait for them.
        QProcess::startDetached(QStringLiteral("update-mime-database"),
                                {QString::fromStdString(mime.string())});
        QProcess::startDetached(QStringLiteral("update-desktop-database"),
                                {QString::fromStdString(applications.string())});
    }
    return changed;
}

} // namespace vantrel::platform
