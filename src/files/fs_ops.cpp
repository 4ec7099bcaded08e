#include "files/fs_ops.h"

#include "core/json.h"
#include "core/log.h"
#include "files/beneath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

enum class Existence { Found, Missing, Unreadable };

// The canonical name of an existing path (links followed), or why there is none. A name that
// exists only as a dangling link is never looked through.
Existence canonicalExisting(const fs::path& path, fs::path& out)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Existence::Unreadable;
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? Existence::Unreadable : Existence::Missing;
    }
    out.assign(resolved);
    std::free(resolved);
    return Existence::Found;
}

// A path as the rules compare it: absolute, "/" between plain components.
struct Normal
{
    std::string text;
    bool dotDot = false; // holds "..": only its canonical form is used
};

std::optional<Normal> normalize(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::string absolute;
    if (path.front() != '/') {
        std::error_code ec;
        absolute = fs::current_path(ec).string();
        if (ec)
            return std::nullopt;
        absolute += '/';
    }
    absolute += path;
    Normal normal;
    for (std::string_view part : pathComponents(absolute)) {
        normal.dotDot = normal.dotDot || part == "..";
        normal.text += '/';
        normal.text += part;
    }
    if (normal.text.empty())
        normal.text = "/";
    return normal;
}

// The rest of `path` below `root` ("" for the root itself), both normalized.
std::optional<std::string> below(const std::string& path, const std::string& root)
{
    if (root == "/")
        return path.substr(1);
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return std::nullopt;
    if (path.size() == root.size())
        return std::string();
    if (path[root.size()] != '/')
        return std::nullopt;
    return path.substr(root.size() + 1);
}

std::size_t depthOf(const std::string& normalized)
{
    return normalized == "/" ? 0
                             : std::size_t(std::count(normalized.begin(), normalized.end(), '/'));
}

// A file or folder where a path ends with "/" (or "/."): never a file's name.
bool endsAsFolder(const std::string& path)
{
    return (!path.empty() && path.back() == '/') ||
           (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) || path == ".";
}

bool isLinkAt(int dirFd, const std::string& name)
{
    struct stat st{};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The one name of a granted path in its folder, never through a link there.
Opened openGrantedName(int dirFd, const std::string& name, int flags)
{
    Opened opened = openBeneath(dirFd, name, flags, false);
    if (!opened.fd.valid()) {
        if (isLinkAt(dirFd, name))
            opened.error = EXDEV;
        return opened;
    }
    struct stat st{};
    if ((flags & O_PATH) && ::fstat(opened.fd.get(), &st) == 0 && S_ISLNK(st.st_mode))
        return {platform::UniqueFd(), EXDEV};
    return opened;
}

// Under `noLinks`, the errors by which an open that may not follow links meets one: ELOOP from
// the kernel's resolution or O_NOFOLLOW, EXDEV from the component walk (there is no ".." in a
// path the roots hand a step by name).
int linkRule(int error, bool noLinks)
{
    return noLinks && (error == ELOOP || error == EXDEV) ? AllowedRoots::kLinkRefused : error;
}

platform::UniqueFd duplicate(int fd)
{
    return platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Where an opened folder is, as the system names it.
std::optional<std::string> pathOfFd(int fd)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !target.is_absolute())
        return std::nullopt;
    return target.string();
}

// A walk's outcome on a lookup: the rule's message when no root allowed the path, else the
// system's error (0 for none).
template <typename Outcome>
Outcome settled(Outcome out, int result, std::string_view rule, const std::string& path)
{
    if (result == AllowedRoots::kRefuse)
        out.refusal = std::string(rule) + path;
    else if (result == AllowedRoots::kLinkRefused)
        out.refusal = "link refused: " + path;
    else
        out.error = result;
    return out;
}

} // namespace

std::optional<fs::path> checkedCanonical(const std::string& text)
{
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    fs::path path = fs::path(text);
    if (path.is_relative()) {
        path = fs::absolute(path, ec);
        if (ec)
            return std::nullopt;
    }
    fs::path checked;
    Existence found = canonicalExisting(path, checked);
    if (found == Existence::Found)
        return checked; // the common case: nothing missing
    std::deque<fs::path> tail;
    fs::path existing = std::move(path);
    while (found != Existence::Found) {
        if (found == Existence::Unreadable)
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

// A fixed root: matched by its name as given and by its canonical name; its folder is opened
// once it exists and kept for the service's life.
struct AllowedRoots::Root
{
    std::string given;     // normalized
    std::string canonical; // set once opened
    std::shared_ptr<const platform::UniqueFd> folder;

    // Whether the folder is open (opening it once it exists). A folder removed meanwhile is
    // taken again only where it was: its canonical name is fixed for the run.
    bool open()
    {
        if (folder) {
            struct stat st{};
            if (::fstat(folder->get(), &st) != 0 || st.st_nlink > 0)
                return true;
        }
        platform::UniqueFd fd(::open(given.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return false;
        auto name = pathOfFd(fd.get());
        if (!name) {
            fs::path resolved;
            if (canonicalExisting(given, resolved) != Existence::Found)
                return false;
            name = resolved.string();
        }
        if (folder && *name != canonical)
            return false;
        canonical = *name;
        folder = std::make_shared<const platform::UniqueFd>(std::move(fd));
        return true;
    }
};

// A root that holds a path: a fixed root's folder or a granted path, and the rest below it.
struct AllowedRoots::Anchor
{
    std::shared_ptr<const platform::UniqueFd> folder;
    fs::path grant;
    std::string rel;
    std::size_t depth = 0;
};

AllowedRoots::AllowedRoots(std::vector<fs::path> fixedRoots, std::optional<fs::path> grantsFile,
                           HostFiles hostFiles)
    : m_grantsFile(std::move(grantsFile)), m_hostFiles(std::move(hostFiles))
{
    setFixedRoots(std::move(fixedRoots));
    loadGrants();
}

void AllowedRoots::setFixedRoots(std::vector<fs::path> roots)
{
    std::vector<std::shared_ptr<Root>> table;
    for (const fs::path& root : roots) {
        if (auto normal = normalize(root.string()); normal && !normal->dotDot) {
            auto entry = std::make_shared<Root>();
            entry->given = normal->text;
            table.push_back(std::move(entry));
        }
    }
    std::lock_guard lock(m_mutex);
    // A root kept from before keeps its folder (requests may be using it).
    for (auto& entry : table) {
        for (const auto& old : m_fixedRoots) {
            if (old->given == entry->given)
                entry = old;
        }
    }
    m_fixedRoots = std::move(table);
}

std::vector<AllowedRoots::Anchor> AllowedRoots::anchors(const std::string& normalized,
                                                        bool canonical) const
{
    std::vector<Anchor> found;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& root : m_fixedRoots) {
            std::optional<std::string> rel;
            if (!canonical)
                rel = below(normalized, root->given);
            if (!rel && (canonical || root->folder) && root->open())
                rel = below(normalized, root->canonical);
            if (rel && root->open())
                found.push_back({root->folder, {}, std::move(*rel), depthOf(root->canonical)});
        }
        for (const fs::path& granted : m_grants) {
            if (auto rel = below(normalized, granted.native()))
                found.push_back({nullptr, granted, std::move(*rel), depthOf(granted.native())});
        }
    }
    // The outermost root first: a root inside another (the art folder in the data folder) is
    // only needed where the outer one's links lead to it.
    std::stable_sort(found.begin(), found.end(),
                     [](const Anchor& a, const Anchor& b) { return a.depth < b.depth; });
    return found;
}

int AllowedRoots::runUnder(const Anchor& anchor, const Step& step) const
{
    if (anchor.folder)
        return step(anchor.folder->get(), anchor.rel, false);
    // A granted path is reopened by its canonical name with no link anywhere on the way, so it
    // is exactly what the user handed over.
    static const platform::UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string relative = anchor.grant.relative_path().string();
    if (relative.empty())
        return step(top.get(), anchor.rel, false); // "/" itself was granted
    const std::string parent = anchor.grant.parent_path().relative_path().string();
    const std::string name = anchor.grant.filename().string();
    const Opened folder = openBeneath(top.get(), parent, O_PATH | O_DIRECTORY, true, true);
    if (!folder.fd.valid())
        return folder.error == ELOOP ? EXDEV : folder.error;
    if (anchor.rel.empty())
        return step(folder.fd.get(), name, true);
    const Opened granted = openGrantedName(folder.fd.get(), name, O_PATH | O_DIRECTORY);
    if (!granted.fd.valid())
        return granted.error;
    return step(granted.fd.get(), anchor.rel, false);
}

// A path whose links above its root are resolved and whose tail below it is kept as written:
// the shortest leading part of `normalized` whose canonical form lies in a root, joined with
// the rest. Links between the root and the path then meet the step's own no-link open.
int AllowedRoots::withinAsWritten(const std::string& normalized, const Step& step) const
{
    const std::vector<std::string_view> parts = pathComponents(normalized);
    std::string prefix;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        prefix += "/";
        prefix += parts[k];
        const auto canonical = checkedCanonical(prefix);
        if (!canonical)
            return kRefuse;
        std::string candidate = canonical->string();
        for (std::size_t i = k + 1; i < parts.size(); ++i) {
            candidate += "/";
            candidate += parts[i];
        }
        const std::vector<Anchor> found = anchors(candidate, false);
        if (found.empty())
            continue;
        for (const Anchor& anchor : found) {
            const int result = runUnder(anchor, step);
            if (result != EXDEV)
                return result;
        }
        return kRefuse;
    }
    return kRefuse;
}

int AllowedRoots::within(const std::string& path, const Step& step, bool noLinks) const
{
    const std::optional<Normal> normal = normalize(path);
    if (!normal)
        return kRefuse;
    if (noLinks) {
        // ".." could climb out through a link; a path that holds it is never needed here.
        if (normal->dotDot || !fs::path(normal->text).is_absolute())
            return kRefuse;
        const std::vector<Anchor> found = anchors(normal->text, false);
        if (found.empty())
            return withinAsWritten(normal->text, step);
        for (const Anchor& anchor : found) {
            const int result = runUnder(anchor, step);
            if (result != EXDEV)
                return result;
        }
        return kRefuse;
    }
    if (!normal->dotDot) {
        for (const Anchor& anchor : anchors(normal->text, false)) {
            const int result = runUnder(anchor, step);
            if (result != EXDEV)
                return result;
        }
    }
    // Through a link that leaves its root, or with "..": the canonical form decides which root
    // holds it; the step still runs beneath that root, so a link swapped in meanwhile is
    // refused there.
    const auto canonical = checkedCanonical(normal->text);
    if (!canonical)
        return kRefuse;
    for (const Anchor& anchor : anchors(canonical->string(), true)) {
        const int result = runUnder(anchor, step);
        if (result != EXDEV)
            return result;
    }
    return kRefuse;
}

Lookup AllowedRoots::open(const std::string& path, int flags, bool noLinks) const
{
    Lookup out;
    const int result = within(path, [&](int dirFd, std::string_view rel, bool nameOnly) {
        Opened opened = nameOnly ? openGrantedName(dirFd, std::string(rel), flags)
                                 : openBeneath(dirFd, rel, flags, !noLinks, noLinks);
        if (noLinks && opened.fd.valid() && (flags & O_PATH)) {
            struct stat st{}; // O_PATH | O_NOFOLLOW opens a link itself
            if (::fstat(opened.fd.get(), &st) == 0 && S_ISLNK(st.st_mode))
                return kLinkRefused;
        }
        out.fd = std::move(opened.fd);
        return linkRule(opened.error, noLinks);
    }, noLinks);
    if (out.fd.valid() && m_hostFiles.hides(out.fd.get())) {
        out.fd.reset();
        return settled(std::move(out), kRefuse, "path not allowed: ", path);
    }
    return settled(std::move(out), result, "path not allowed: ", path);
}

WriteTarget AllowedRoots::locate(const std::string& path, Target target, bool noLinks) const
{
    WriteTarget out;
    if (target == Target::File && endsAsFolder(path)) {
        out.refusal = "write path not allowed: " + path;
        return out;
    }
    const int result = within(path, [&](int dirFd, std::string_view rel, bool nameOnly) -> int {
        platform::UniqueFd folder;
        std::string name;
        if (nameOnly) {
            folder = duplicate(dirFd);
            name = std::string(rel);
            if (!folder.valid())
                return errno;
        } else {
            const std::vector<std::string_view> parts = pathComponents(rel);
            if (parts.empty() || parts.back() == "..")
                return EXDEV; // the root itself: its folder lies outside it
            const std::size_t cut = rel.rfind('/');
            const std::string_view parentRel =
                cut == std::string_view::npos ? std::string_view() : rel.substr(0, cut);
            Opened opened = openBeneath(dirFd, parentRel, O_PATH | O_DIRECTORY, true, noLinks);
            if (!opened.fd.valid())
                return linkRule(opened.error, noLinks);
            folder = std::move(opened.fd);
            name = std::string(parts.back());
        }
        if (m_hostFiles.owns(folder.get(), name))
            return kRefuse;
        // The write replaces the name itself, so a link there is never written through; with
        // `noLinks` it is not replaced either.
        if (noLinks && isLinkAt(folder.get(), name))
            return kLinkRefused;
        out.folder = std::move(folder);
        out.name = std::move(name);
        return 0;
    }, noLinks);
    return settled(std::move(out), result, "write path not allowed: ", path);
}

Lookup AllowedRoots::ensureFolder(const std::string& path, bool noLinks) const
{
    Lookup out;
    // One folder below an open one: made when missing (unless the host's), never a link.
    auto makeIn = [this, noLinks](int dirFd, const std::string& name,
                                  platform::UniqueFd& made) -> int {
        Opened opened = openBeneath(dirFd, name, O_PATH | O_DIRECTORY, false);
        if (!opened.fd.valid() && opened.error == ENOENT) {
            if (m_hostFiles.owns(dirFd, name))
                return kRefuse;
            if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
            opened = openBeneath(dirFd, name, O_PATH | O_DIRECTORY, false);
        }
        if (!opened.fd.valid())
            return isLinkAt(dirFd, name) ? (noLinks ? kLinkRefused : EXDEV) : opened.error;
        made = std::move(opened.fd);
        return 0;
    };
    const int result = within(path, [&](int dirFd, std::string_view rel, bool nameOnly) -> int {
        platform::UniqueFd made;
        if (nameOnly)
            return makeIn(dirFd, std::string(rel), made);
        platform::UniqueFd current = duplicate(dirFd);
        if (!current.valid())
            return errno;
        std::string walked;
        for (std::string_view part : pathComponents(rel)) {
            if (part == "..")
                return EXDEV;
            walked += walked.empty() ? "" : "/";
            walked += part;
            // Links that stay inside the root are followed, as for any other operation,
            // unless `noLinks` refuses them.
            Opened next = openBeneath(dirFd, walked, O_PATH | O_DIRECTORY, !noLinks, noLinks);
            if (!next.fd.valid()) {
                // O_NOFOLLOW | O_DIRECTORY answers ENOTDIR for a link to a folder.
                if (noLinks && isLinkAt(current.get(), std::string(part)))
                    return kLinkRefused;
                if (next.error != ENOENT)
                    return linkRule(next.error, noLinks);
                if (const int made = makeIn(current.get(), std::string(part), next.fd); made != 0)
                    return made;
            }
            current = std::move(next.fd);
        }
        return 0;
    }, noLinks);
    return settled(std::move(out), result, "write path not allowed: ", path);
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
        if (!entry.is_string() || m_grants.size() >= kMaxGrants)
            continue;
        const auto normal = normalize(entry.get<std::string>());
        if (normal && !normal->dotDot && fs::path(entry.get<std::string>()).is_absolute())
            m_grants.emplace_back(normal->text);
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
    if (auto written = writeFileAtomically(
            *m_grantsFile, toJsonText(Json{{"version", 1}, {"paths", paths}}), 0600);
        !written)
        logLine("[sync] could not keep granted paths: " + written.error());
}

std::string temporaryName(const std::string& name, const char* kind)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temp = "." + name.substr(0, 200) + "." + kind + "-";
    for (int i = 0; i < 10; ++i)
        temp += kLetters[random() % (sizeof kLetters - 1)];
    return temp;
}

int writeFileAt(int dirFd, const std::string& name, std::string_view data,
                std::optional<unsigned> mode)
{
    if (!mode) {
        struct stat st{};
        const bool replacing =
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        mode = replacing ? (st.st_mode & 07777) : 0644;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temporaryName(name, "tmp");
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    auto abandon = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dirFd, temp.c_str(), 0);
        return err;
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
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return abandon(errno);
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0)
        return abandon(errno);
    return 0;
}

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st{};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= maxBytes) {
        std::string data(std::size_t(st.st_size), '\0');
        std::size_t got = 0;
        bool failed = false;
        for (;;) {
            if (got == data.size())
                data.resize(std::min(data.size() * 2 + 4096, maxBytes + 1));
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += std::size_t(n);
            if (got > maxBytes) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            data.resize(got);
            text = std::move(data);
        }
    }
    ::close(fd);
    return text;
}

Result<void> writeFileAtomically(const fs::path& path, std::string_view data,
                                 std::optional<unsigned> mode)
{
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const platform::UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int err =
        folder.valid() ? writeFileAt(folder.get(), path.filename().string(), data, mode) : errno;
    if (err != 0)
        return fail(path.string() + ": " + std::strerror(err));
    return {};
}

} // namespace vantrel::files
