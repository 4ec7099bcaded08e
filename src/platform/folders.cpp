/*
 * Works out the folders the program uses from the XDG variables, with fallbacks below the home
 * folder. Most functions only compute a path and neither create nor check it; runtimeDir is the
 * exception, as it checks the ownership and mode of what it returns and may create its fallback.
 */
#include "platform/folders.h"

#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

// An absolute path from an XDG variable, or the fallback below $HOME (the XDG rule: a relative
// value is ignored).
fs::path xdgBase(const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return fs::path(value);
    return homeDir() / fallbackBelowHome;
}

bool isPrivateFolderOfOurs(const fs::path& path)
{
    // lstat does not follow links, so a symbolic link is refused even when it leads to a suitable
    // folder. The mask 077 covers group and others: 0700 passes, while 0755 leaves 055 and is
    // refused.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace

fs::path homeDir()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home);
    // Never fall back to the working folder: ask the password database.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return fs::path(pw->pw_dir);
    return fs::path("/");
}

Result<fs::path> appDataDir()
{
    return xdgBase("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
}

Result<fs::path> localAppDataDir()
{
    return xdgBase("XDG_CACHE_HOME", ".cache") / kAppIdentifier;
}

Result<fs::path> roamingConfigDir()
{
    return xdgBase("XDG_CONFIG_HOME", ".config") / "Vantrel";
}

Result<fs::path> documentsDir()
{
    // QStandardPaths honours user-dirs.dirs (a localised Documents folder).
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        return homeDir() / "Documents";
    return fs::path(docs.toStdString());
}

Result<fs::path> runtimeDir()
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        const fs::path dir(value);
        if (isPrivateFolderOfOurs(dir))
            return dir;
    }
    const fs::path fallback = fs::path("/tmp") / ("vantrel-" + std::to_string(::getuid()));
    // An existing folder is accepted for now, as an earlier run may have made it. Since anyone can
    // create names in /tmp, the check below decides whether it can be used.
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fallback.string() + ": " + std::strerror(errno));
    if (!isPrivateFolderOfOurs(fallback))
        return fail(fallback.string() + ": not a private folder of this user");
    return fallback;
}

} // namespace vantrel::platform
