/*
 * Opens links, files and folders, moves items to the trash and starts programs for the shell
 * commands. Each method trims its input and resolves a path to canonical form, then asks the
 * allowed roots where a check applies, and only then calls the platform. The roots come from a
 * function called on each request, so Shell holds no copy of them. open and launch answer an empty
 * string on success and a message for the user otherwise, while trash answers true or false and
 * logs the reason.
 */
#include "items/shell.h"

#include "core/log.h"
#include "platform/desktop.h"
#include "platform/detached_process.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace vantrel::items {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoOpener = "no program is set up to open files here";

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Types whose default handler starts what they hold.
const char* const kProgramTypes[] = {
    "application/x-executable",      "application/x-pie-executable",
    "application/x-sharedlib",       "application/x-desktop",
    "application/x-shellscript",     "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/x-ms-dos-executable",
    "application/x-msdownload",      "application/x-msi",
    "application/x-ms-shortcut",     "application/x-java-archive",
    "application/x-bat",             "application/x-desktop-entry",
};

// An unset function and one that answers null look alike to the callers, which refuse in both
// cases.
std::shared_ptr<const files::AllowedRoots> rootsOf(const Shell::Roots& roots)
{
    return roots ? roots() : nullptr;
}

} // namespace

std::string linkScheme(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || !isAsciiLetter(text[0]))
        return "";
    if (!std::all_of(text.begin(), text.begin() + std::ptrdiff_t(colon), isSchemeChar))
        return "";
    std::string scheme = text.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return scheme;
}

bool isProgram(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // inherits also accepts types derived from a listed one, so a subtype need not be in the
    // table.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (std::any_of(std::begin(kProgramTypes), std::end(kProgramTypes), [&](const char* name) {
            return type.inherits(QString::fromLatin1(name));
        }))
        return true;
    // An executable of no known type may be a program in any format; an executable document
    // (a PDF on a stick that marks everything executable) opens with its viewer as usual.
    const bool executable = st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    return executable && type.name() == QLatin1String("application/octet-stream");
}

std::string Shell::open(const std::string& raw) const
{
    const std::string text = trimmed(raw);
    if (const std::string scheme = linkScheme(text); !scheme.empty()) {
        // linkScheme has already lowered the case, so "HTTP:" passes as well. A refused scheme is
        // logged without the rest of the link.
        if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
            logLine("[shell_open] refused scheme " + scheme);
            return "Links using \"" + scheme + ":\" cannot be opened from Vantrel.";
        }
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid())
            return "not a valid link: " + text;
        if (!platform::hasOpener() || !platform::openWithDefaultHandler(url))
            return kNoOpener;
        return "";
    }

    std::error_code ec;
    // From here on the resolved path is checked and opened, so a link named notes.txt that leads
    // to a script is judged as the script.
    const fs::path canonical = fs::canonical(fs::path(text), ec);
    if (ec)
        return text + ": " + ec.message();
    // An error here counts as "not a folder", which leads into the branch with the root and
    // program checks.
    const bool folder = fs::is_directory(canonical, ec);
    if (!folder) {
        auto roots = rootsOf(m_roots);
        const files::Lookup found =
            roots ? roots->open(canonical.string(), O_PATH) : files::Lookup{};
        // Without roots a file is refused. This comes before isProgram, so a path outside the
        // roots gets the same answer whatever the file holds.
        if (!roots || found.refused())
            return "path not allowed: " + text;
        if (isProgram(canonical.string()))
            return canonical.filename().string() + " is a program: start it from an app item.";
    }
    if (!platform::hasOpener())
        return kNoOpener;
    if (!platform::openWithDefaultHandler(
            QUrl::fromLocalFile(QString::fromStdString(canonical.string()))))
        return kNoOpener;
    return "";
}

bool Shell::trash(const std::string& raw) const
{
    // The caller learns only true or false, so each reason goes to the log here.
    auto failed = [](const std::string& reason) {
        logLine("Failed to trash item: " + reason);
        return false;
    };
    const std::string path = trimmed(raw);
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec)
        return failed(path + ": " + ec.message());
    auto roots = rootsOf(m_roots);
    if (!roots)
        return failed("write path not allowed: " + path);
    const bool folder = fs::is_directory(fs::symlink_status(canonical, ec));
    // locate is told which kind of target is meant, and its refusal text is logged unchanged.
    const files::WriteTarget target = roots->locate(
        canonical.string(),
        folder ? files::AllowedRoots::Target::Folder : files::AllowedRoots::Target::File);
    if (target.refused())
        return failed(target.refusal);
    if (auto moved = platform::moveToTrash(canonical.string()); !moved)
        return failed(moved.error());
    return true;
}

std::string Shell::launch(const std::string& raw, const std::vector<std::string>& args) const
{
    const std::string path = trimmed(raw);
    if (path.empty())
        return "path is required";
    // Arguments reach a program as C strings, so a NUL would silently cut one short. The message
    // counts from 1: a NUL in args[0] is reported as argument 1.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return "argument " + std::to_string(i + 1) + " contains a NUL character";
    }
    // Must come before canonical, whose system calls would stop at the NUL and resolve a shorter
    // path than the one given.
    if (path.find('\0') != std::string::npos)
        return "path not allowed: " + path;
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec)
        return path + ": " + ec.message();
    auto roots = rootsOf(m_roots);
    // The lookup only answers whether the path is allowed; the program is started by its canonical
    // path.
    const files::Lookup found = roots ? roots->open(canonical.string(), O_PATH) : files::Lookup{};
    if (!roots || found.refused())
        return "path not allowed: " + path;
    // The message names the path as the caller gave it, although the canonical one was used.
    if (auto started = platform::startDetached(canonical.string(), args); !started)
        return path + ": " + started.error();
    return "";
}

} // namespace vantrel::items
