#include "files/fs_ops.h"

#include "core/json.h"
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel::files {
namespace fs = std::filesystem;

bool isInside(const fs::path& candidate, const fs::path& root)
{
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty())
            continue; // a trailing separator of the root
        if (c == candidate.end() || *c != *r)
            return false;
    }
    return true;
}

namespace {

enum class Lookup { Found, Missing, Unreadable };

// The canonical name of an existing path (links followed), or why there is none. A name that
// exists only as a dangling link is never looked through.
Lookup canonicalExisting(const fs::path& path, fs::path& out)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Lookup::Unreadable;
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? Lookup::Unreadable : Lookup::Missing;
    }
    out.assign(resolved);
    std::free(resolved);
    return Lookup::Found;
}

} // namespace

std::optional<fs::path> checkedCanonical(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path path = fs::path(text);
    if (path.is_relative()) {
        path = fs::absolute(path, ec);
        if (ec)
            return std::nullopt;
    }
    fs::path checked;
    Lookup found = canonicalExisting(path, checked);
    if (found == Lookup::Found)
        return checked; // the common case: nothing missing
    std::deque<fs::path> tail;
    fs::path existing = std::move(path);
    while (found != Lookup::Found) {
        if (found == Lookup::Unreadable)
            return std::nullopt;
        fs::path parent = existing.parent_path();
        if (parent == existing)
            return std::nullopt;
        if (!existing.filename().empty())
            tail.push_front(existing.filename());
        existing = std::move(parent);
        found = canonicalExisting(existing, checked);
    }
    for (const fs::path& part : tail) {
        if (part == "." || part == "..")
            return std::nullopt;
        checked /= part;
    }
    return checked;
}

AllowedRoots::AllowedRoots(std::vector<fs::path> fixedRoots, std::optional<fs::path> grantsFile)
    : m_grantsFile(std::move(grantsFile))
{
    setFixedRoots(std::move(fixedRoots));
    loadGrants();
}

void AllowedRoots::setFixedRoots(std::vector<fs::path> roots)
{
    std::lock_guard lock(m_mutex);
    m_fixedRoots.clear();
    for (fs::path& root : roots)
        m_fixedRoots.push_back({std::move(root), std::nullopt});
}

bool AllowedRoots::insideRootsLocked(const fs::path& canonical) const
{
    std::error_code ec;
    for (Root& root : m_fixedRoots) {
        if (!root.canonical) {
            fs::path rootCanonical = fs::canonical(root.given, ec);
            if (ec)
                continue;
            root.canonical = std::move(rootCanonical);
        }
        if (isInside(canonical, *root.canonical))
            return true;
    }
    for (const fs::path& granted : m_grants) {
        if (isInside(canonical, granted))
            return true;
    }
    return false;
}

std::optional<fs::path> AllowedRoots::allowed(const std::string& path) const
{
    auto checked = checkedCanonical(path);
    if (!checked)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (insideRootsLocked(*checked))
        return checked;
    return std::nullopt;
}

namespace {

// Absolute, each component a plain name: no "." or "..", no empty component (a doubled or
// trailing "/"), no NUL the system calls would stop at.
bool isPlainAbsolute(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

platform::UniqueFd AllowedRoots::openCanonicalForRead(const std::string& path) const
{
    if (!isPlainAbsolute(path))
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (!insideRootsLocked(fs::path(path)))
            return {};
    }
    // With no link on the way, the name as written is the canonical name: nothing opens
    // outside what the roots allow, and the file is the one at the checked path.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    return platform::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

Result<fs::path> AllowedRoots::checkRead(const std::string& path) const
{
    if (auto checked = allowed(path))
        return std::move(*checked);
    return fail("path not allowed: " + path);
}

Result<fs::path> AllowedRoots::checkWrite(const std::string& path) const
{
    if (auto checked = allowed(path))
        return std::move(*checked);
    return fail("write path not allowed: " + path);
}

void AllowedRoots::grant(const std::string& path)
{
    // A save dialog's answer may not exist yet: its folder's canonical name decides.
    const auto checked = checkedCanonical(path);
    if (!checked)
        return;
    const fs::path& canonical = *checked;
    std::lock_guard lock(m_mutex);
    if (std::find(m_grants.begin(), m_grants.end(), canonical) != m_grants.end())
        return;
    m_grants.push_back(canonical);
    if (m_grants.size() > kMaxGrants)
        m_grants.erase(m_grants.begin());
    saveGrantsLocked();
}

std::vector<fs::path> AllowedRoots::grants() const
{
    std::lock_guard lock(m_mutex);
    return m_grants;
}

void AllowedRoots::loadGrants()
{
    if (!m_grantsFile)
        return;
    std::ifstream in(*m_grantsFile, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    const Json saved = Json::parse(text.str(), nullptr, false);
    if (!saved.is_object() || !saved.contains("paths") || !saved["paths"].is_array())
        return;
    for (const Json& entry : saved["paths"]) {
        if (entry.is_string() && fs::path(entry.get<std::string>()).is_absolute() &&
            m_grants.size() < kMaxGrants)
            m_grants.emplace_back(entry.get<std::string>());
    }
}

void AllowedRoots::saveGrantsLocked() const
{
    if (!m_grantsFile)
        return;
    Json paths = Json::array();
    for (const fs::path& granted : m_grants)
        paths.push_back(granted.string());
    std::error_code ec;
    fs::create_directories(m_grantsFile->parent_path(), ec);
    if (auto written = writeFileAtomically(*m_grantsFile,
                                           toJsonText(Json{{"version", 1}, {"paths", paths}}), 0600);
        !written)
        logLine("[sync] could not keep granted paths: " + written.error());
}

Result<void> writeFileAtomically(const fs::path& path, std::string_view data,
                                 std::optional<unsigned> mode)
{
    if (!mode) {
        struct stat st{};
        mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    }
    const fs::path dir = path.parent_path();
    std::string pattern = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return fail(path.string() + ": " + std::strerror(errno));
    const fs::path temp(pattern);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(path.string() + ": " + std::strerror(err));
    };
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fchmod(fd, *mode) != 0 || ::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(path.string() + ": " + std::strerror(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(path.string() + ": " + std::strerror(err));
    }
    return {};
}

} // namespace vantrel::files
