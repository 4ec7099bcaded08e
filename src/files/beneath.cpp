/*
 * Opens a path below a folder descriptor and answers with a descriptor or an errno. openBeneath()
 * asks openat2 first and turns to walk(), which opens each folder relative to the one before it.
 * Two process-wide flags pick the route: one is set by useComponentWalk(), the other when the
 * kernel answers ENOSYS, after which openat2 is not tried again.
 */
#include "files/beneath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel::files {

namespace {

std::atomic<bool> g_walkOnly{false};
std::atomic<bool> g_noOpenat2{false};

constexpr int kRaceRetries = 8;

// Asked only after an open has failed or to word its error; no descriptor depends on the answer.
bool isLink(int dirFd, const std::string& name)
{
    struct stat st{};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The kernel's own resolution. `unsupported` is set when the kernel has no openat2.
Opened viaOpenat2(int dirFd, std::string_view rel, int flags, bool followLast, bool noLinks,
                  bool& unsupported)
{
    // The kernel refuses an empty path with ENOENT; "." opens the folder itself.
    const std::string path = rel.empty() ? std::string(".") : std::string(rel);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW));
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
    // EINTR uses up an attempt just as EAGAIN does. After kRaceRetries of them the last one is
    // returned as the error.
    int err = EAGAIN;
    // EAGAIN: a rename elsewhere during a ".." step; the kernel asks for a retry.
    for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return {platform::UniqueFd(static_cast<int>(fd)), 0};
        err = errno;
        if (err == ENOSYS) {
            unsupported = true;
            return {};
        }
        if (err != EAGAIN && err != EINTR)
            break;
    }
    return {platform::UniqueFd(), err};
}

// One component at a time, never through a link, never up.
Opened walk(int dirFd, std::string_view rel, int flags, bool followLast)
{
    const std::vector<std::string_view> parts = pathComponents(rel);
    // Refused before anything is opened, even where the path would stay inside: "a/../b" gives
    // EXDEV here, while openat2 can resolve it.
    for (std::string_view part : parts) {
        if (part == "..")
            return {platform::UniqueFd(), EXDEV};
    }
    if (parts.empty()) {
        const int fd = ::openat(dirFd, ".", flags | O_CLOEXEC);
        return {platform::UniqueFd(fd), fd < 0 ? errno : 0};
    }
    // Owns the folder reached so far. `dirFd` belongs to the caller and is never put in here, so
    // it is not closed.
    platform::UniqueFd held;
    int current = dirFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        const int fd =
            ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Saved first, because the call in isLink() may overwrite errno. A link and a plain
            // file in the way both fail as not being a folder; isLink() tells them apart.
            const int err = errno;
            return {platform::UniqueFd(), isLink(current, name) ? EXDEV : err};
        }
        // Closes the parent, which is possible only now that the child has been opened from it.
        held.reset(fd);
        current = fd;
    }
    const std::string last(parts.back());
    const int fd = ::openat(current, last.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        return {platform::UniqueFd(), followLast && isLink(current, last) ? EXDEV : err};
    }
    platform::UniqueFd opened(fd);
    if (followLast && (flags & O_PATH)) {
        // O_PATH | O_NOFOLLOW opens a link itself; the walk does not follow it.
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode))
            return {platform::UniqueFd(), EXDEV};
    }
    return {std::move(opened), 0};
}

} // namespace

std::vector<std::string_view> pathComponents(std::string_view rel)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty pieces and "." fall away: "a//./b/" gives "a" and "b". The parts are views into `rel`
    // and live no longer than its text.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        const std::string_view part = rel.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

Opened openBeneath(int dirFd, std::string_view rel, int flags, bool followLast, bool noLinks)
{
    // c_str() ends at the first NUL, so "a\0b" would otherwise open "a".
    if (rel.find('\0') != std::string_view::npos)
        return {platform::UniqueFd(), EINVAL};
    if (!g_walkOnly.load(std::memory_order_relaxed) &&
        !g_noOpenat2.load(std::memory_order_relaxed)) {
        bool unsupported = false;
        Opened opened = viaOpenat2(dirFd, rel, flags, followLast, noLinks, unsupported);
        if (!unsupported)
            return opened;
        // Relaxed order is enough, as the flag guards no other data; a thread that misses it makes
        // one more failing call.
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    return walk(dirFd, rel, flags, followLast);
}

void useComponentWalk(bool on)
{
    g_walkOnly.store(on, std::memory_order_relaxed);
}

} // namespace vantrel::files
