#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

Result<UniqueFd> openPrivate(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return fail(path.string() + ": " + errnoText(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(path.string() + ": " + errnoText(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return fail(path.string() + ": not a private file of this user");
    return fd;
}

// Whether `path` still names the file open as `fd` (nobody removed or replaced it).
bool stillNamed(int fd, const fs::path& path)
{
    struct stat open{};
    struct stat named{};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

Result<FileLock> FileLock::open(const fs::path& path)
{
    auto fd = openPrivate(path);
    if (!fd)
        return fail(fd.error());
    return FileLock(std::move(*fd), path);
}

bool FileLock::tryLock()
{
    if (m_held)
        return true;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        // A lock on a file that was removed meanwhile guards nothing: a later start would
        // create a new file and lock that. Take the file the name leads to now, and again.
        if (stillNamed(m_fd.get(), m_path)) {
            m_held = true;
            return true;
        }
        auto fd = openPrivate(m_path);
        if (!fd)
            return false;
        m_fd = std::move(*fd);
    }
    return false;
}

} // namespace vantrel::platform
