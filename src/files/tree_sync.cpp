/*
 * Lists a folder tree and copies batches of files between two roots, mostly through open folder
 * descriptors. A listing opens its root through the allowed roots, then recurses with walk(),
 * which appends to one shared vector and passes failures up as text. A batch first matches both
 * roots against the configuration, then takes the lock and handles its items in order: open the
 * source, prepare the target's folder, fill a temporary file, rename it. Folder results are
 * remembered for the batch.
 */
#include "files/tree_sync.h"

#include "core/json.h"
#include "files/beneath.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFile = ".folder-sync-config";

std::string osError(int err)
{
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string joined(const std::string& root, std::string_view rel)
{
    if (rel.empty())
        return root;
    std::string out = root;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += rel;
    return out;
}

std::string parentOf(std::string_view rel)
{
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Whole milliseconds since the epoch, the rest cut off: 5 s and 250999999 ns give 5250. Times
// before 1970 count as 0.
std::int64_t millisOf(const struct stat& st)
{
    if (st.st_mtim.tv_sec < 0)
        return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<fs::path> canonicalOf(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec) ? checkedCanonical(path) : std::nullopt;
}

struct Walk
{
    const std::set<std::string>& exclude;
    std::vector<TreeEntry>& out;
};

// Lists the folder open as `dirFd` (taken over) below `prefix`. Answers an error text or "".
std::string walk(Walk& w, int dirFd, const std::string& prefix)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        // Saved before close(), which may change errno. A failed fdopendir() does not take the
        // descriptor over, so it is closed here; after a success closedir() closes it.
        const int err = errno;
        ::close(dirFd);
        return (prefix.empty() ? std::string(".") : prefix) + ": " + osError(err);
    }
    // Subfolders are entered only after this folder has been read to its end, so its own entries
    // stand in `out` before anything deeper: a, b, then a/x.
    std::vector<std::string> folders;
    std::string error;
    for (;;) {
        // readdir() answers null both at the end and on failure, and leaves errno alone at the
        // end, so errno has to be cleared before each call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                error = (prefix.empty() ? std::string(".") : prefix) + ": " + osError(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || w.exclude.count(name) ||
            TreeSync::isTemporaryName(name))
            continue;
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        // Checked before the entry is added, so exactly kMaxListed entries still pass. On this
        // error list() drops what was gathered.
        if (w.out.size() >= TreeSync::kMaxListed) {
            error = "too many files to list (more than " +
                    std::to_string(TreeSync::kMaxListed) + ")";
            break;
        }
        TreeEntry e;
        e.path = prefix.empty() ? name : prefix + "/" + name;
        // The stat did not follow links, so a link to a folder has isDir false and is not entered;
        // its size is that of the link itself.
        e.isLink = S_ISLNK(st.st_mode);
        e.isDir = S_ISDIR(st.st_mode);
        e.size = e.isDir ? 0 : std::uint64_t(st.st_size);
        e.mtimeMs = millisOf(st);
        w.out.push_back(e);
        if (e.isDir)
            folders.push_back(name);
    }
    for (const std::string& name : folders) {
        if (!error.empty())
            break;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        // O_NOFOLLOW makes a folder that was replaced by a link since it was read fail instead of
        // being followed. `dir` must stay open until the last subfolder is done, so each level of
        // depth holds a descriptor.
        const int fd = ::openat(::dirfd(dir), name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            error = rel + ": " + osError(errno);
            break;
        }
        error = walk(w, fd, rel);
    }
    ::closedir(dir);
    return error;
}

// Everything left in `src` appended to `out`: the kernel's copy first, plain reads and writes
// where it cannot (another file system, an old kernel) and for what it leaves. 0 or an errno.
int copyContent(int src, int out)
{
    for (;;) {
        // With null offsets the call moves both files' own positions, so the read loop below
        // carries on exactly where the kernel stopped. A short result just goes round again.
        const ssize_t n = ::copy_file_range(src, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        // 0 normally means the end of the source, but the read loop still runs and confirms it,
        // for file systems where the kernel's copy reports 0 too early.
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        // These say that the kernel's copy cannot serve this pair of files, so plain reads take
        // over. Others, such as ENOSPC, go back to the caller.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF || errno == EPERM)
            break;
        return errno;
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t n = ::read(src, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (const char* p = buffer.data(); n > 0;) {
            const ssize_t written = ::write(out, p, static_cast<std::size_t>(n));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            p += written;
            n -= written;
        }
    }
}

// Removes the temporary files an earlier, broken-off batch left in a folder.
void removeLeftovers(int folderFd)
{
    // Opened anew because copy() passes an O_PATH descriptor, which cannot be read, and because
    // closedir() closes what it was given while the caller still needs its own.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are gathered first, so the folder does not change while it is being read. Removal is a
    // best effort: its result is ignored.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (TreeSync::isTemporaryName(entry->d_name))
            stale.emplace_back(entry->d_name);
    }
    for (const std::string& name : stale)
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::closedir(dir);
}

} // namespace

bool isSafeRelativePath(std::string_view rel)
{
    if (rel.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        // Without a further slash find() gives npos, which min() turns into the end of the text.
        // In "a//b" the second segment is empty and refused; a leading slash fails the same way,
        // which keeps absolute paths out.
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string_view part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
            return false;
        if (end == rel.size())
            return true;
        start = end + 1;
    }
}

bool TreeSync::isTemporaryName(std::string_view name)
{
    constexpr std::string_view marker = ".sync-";
    constexpr std::size_t kRandom = 10;
    // The shortest match has 18 characters. In ".a.sync-0123456789" `at` is 18 - 10 - 6 = 2, where
    // the marker starts. This test also keeps that subtraction from going below zero.
    if (name.size() < 1 + 1 + marker.size() + kRandom || name.front() != '.')
        return false;
    const std::size_t at = name.size() - kRandom - marker.size();
    if (name.substr(at, marker.size()) != marker)
        return false;
    for (char c : name.substr(name.size() - kRandom)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

TreeSync::TreeSync(std::shared_ptr<const AllowedRoots> roots, fs::path dataFolder)
    : m_roots(std::move(roots)), m_dataFolder(std::move(dataFolder))
{
}

Result<TreeListing> TreeSync::list(const std::string& root,
                                   const std::set<std::string>& exclude) const
{
    Lookup folder = m_roots->open(root, O_RDONLY | O_DIRECTORY, true);
    if (folder.refused())
        return fail(folder.refusal);
    TreeListing listing;
    if (!folder.fd.valid()) {
        if (folder.error == ENOENT) {
            listing.missing = true;
            return listing;
        }
        return fail(root + ": " + osError(folder.error));
    }
    Walk w{exclude, listing.entries};
    if (std::string error = walk(w, folder.fd.release(), ""); !error.empty())
        return fail(error);
    return listing;
}

std::string TreeSync::configuredSyncFolder() const
{
    std::ifstream in(m_dataFolder / kConfigFile, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (!parsed.is_object())
        return {};
    auto it = parsed.find("syncFolder");
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::vector<CopyOutcome>> TreeSync::copy(const std::string& fromRoot,
                                                const std::string& toRoot,
                                                const std::vector<CopyItem>& items,
                                                const ProgressFn& progress)
{
    // Only between the data folder and its sync folder, one each way.
    const std::string syncFolder = configuredSyncFolder();
    const auto data = canonicalOf(m_dataFolder.string());
    const auto mirror = syncFolder.empty() ? std::nullopt : canonicalOf(syncFolder);
    const auto from = canonicalOf(fromRoot);
    const auto to = canonicalOf(toRoot);
    if (!data || !mirror)
        return fail("No sync folder configured");
    // Compared in canonical form, so two spellings of one folder match. The test for equal roots
    // matters when the configuration names the data folder itself: the pairs would then match and
    // files would be copied onto themselves.
    if (!from || !to || *from == *to || !((*from == *data && *to == *mirror) ||
                                          (*from == *mirror && *to == *data)))
        return fail("copies run only between the data folder and the sync folder");
    // The roots pass the rules once; every file is then opened beneath them, no link on the
    // way and no name that climbs out (the names were checked), one system call each.
    Lookup target = m_roots->open(toRoot, O_RDONLY | O_DIRECTORY, true);
    if (target.refused())
        return fail(target.refusal);
    if (!target.fd.valid())
        return fail(toRoot + ": " + osError(target.error));
    if (Lookup made = m_roots->ensureFolder(toRoot, true); made.refused())
        return fail(made.refusal);
    // O_PATH is enough for a descriptor that only serves as the starting point for openBeneath().
    // The target's is opened for reading instead, since syncfs() at the end does not accept an
    // O_PATH one.
    Lookup source = m_roots->open(fromRoot, O_PATH | O_DIRECTORY, true);
    if (source.refused())
        return fail(source.refusal);
    if (!source.fd.valid())
        return fail(fromRoot + ": " + osError(source.error));

    std::lock_guard one(m_batch);
    m_stopped.store(false);
    std::vector<CopyOutcome> outcomes(items.size());
    std::map<std::string, std::string> folders; // target folder -> "" or its error
    std::string openParent;                      // the target folder open as `parentFd`
    platform::UniqueFd parentFd;
    CopyProgress state{0, items.size(), 0};
    auto lastReport = std::chrono::steady_clock::now();
    auto report = [&](bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (progress && (force || now - lastReport >= std::chrono::milliseconds(100))) {
            lastReport = now;
            progress(state);
        }
    };
    auto linkOr = [](int err, const std::string& path) {
        return err == ELOOP || err == EXDEV ? "link refused: " + path : osError(err);
    };

    for (std::size_t i = 0; i < items.size(); ++i) {
        const CopyItem& item = items[i];
        auto failed = [&](std::string why) {
            outcomes[i].error = std::move(why);
            ++state.done;
        };
        if (m_stopped.load()) {
            failed("cancelled");
            continue;
        }
        if (!isSafeRelativePath(item.from) || !isSafeRelativePath(item.to)) {
            failed("unsafe path: " + (isSafeRelativePath(item.from) ? item.to : item.from));
            continue;
        }
        const std::string src = joined(fromRoot, item.from);
        const std::string dest = joined(toRoot, item.to);
        Opened in = openBeneath(source.fd.get(), item.from, O_RDONLY, false, true);
        if (!in.fd.valid()) {
            failed(linkOr(in.error, src));
            continue;
        }
        struct stat st{};
        if (::fstat(in.fd.get(), &st) != 0) {
            failed(osError(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            failed(osError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
            continue;
        }
        // The target's folder, made once per batch; what a broken-off batch left there goes.
        const std::string parent = parentOf(item.to);
        const std::string name = item.to.substr(parent.empty() ? 0 : parent.size() + 1);
        auto known = folders.find(parent);
        if (known == folders.end()) {
            std::string error;
            if (!parent.empty()) {
                Lookup made = m_roots->ensureFolder(joined(toRoot, parent), true);
                if (made.refused())
                    error = made.refusal;
                else if (made.error != 0)
                    error = osError(made.error);
            }
            // Kept even when it is an error, so later items for the same folder fail at once.
            // Leftovers are removed only at this first meeting, before the batch has a temporary
            // file of its own there.
            known = folders.emplace(parent, error).first;
            if (error.empty()) {
                Opened opened = openBeneath(target.fd.get(), parent, O_PATH | O_DIRECTORY, false,
                                            true);
                if (!opened.fd.valid()) {
                    known->second = linkOr(opened.error, joined(toRoot, parent));
                } else {
                    removeLeftovers(opened.fd.get());
                    openParent = parent;
                    parentFd = std::move(opened.fd);
                }
            }
        }
        if (!known->second.empty()) {
            failed(known->second);
            continue;
        }
        // Only one target folder stays open. For targets a/1, b/1, a/2 the third item finds `a`
        // known but `b` open, and opens `a` again; items grouped by folder avoid that.
        if (openParent != parent || !parentFd.valid()) {
            Opened opened = openBeneath(target.fd.get(), parent, O_PATH | O_DIRECTORY, false, true);
            if (!opened.fd.valid()) {
                failed(linkOr(opened.error, joined(toRoot, parent)));
                continue;
            }
            openParent = parent;
            parentFd = std::move(opened.fd);
        }
        const int folderFd = parentFd.get();
        if (m_roots->hostFiles().owns(folderFd, name)) {
            failed("write path not allowed: " + dest);
            continue;
        }
        // The rename would replace a link silently and fail on a folder, so both are refused
        // before anything is written. A missing target makes fstatat() fail, and the item goes on.
        struct stat there{};
        if (::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISLNK(there.st_mode) || S_ISDIR(there.st_mode))) {
            failed(S_ISLNK(there.st_mode) ? "link refused: " + dest : osError(EISDIR));
            continue;
        }
        std::string temp;
        int fd = -1;
        // O_EXCL never opens an existing file, so a taken name gives EEXIST and another is tried,
        // up to 16 times. Mode 0600 keeps the content from other users until fchmod() sets the
        // source's mode.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temp = temporaryName(name, kTempKind);
            fd = ::openat(folderFd, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            failed(osError(errno));
            continue;
        }
        platform::UniqueFd out(fd);
        int err = copyContent(in.fd.get(), out.get());
        // Set after the content, because writing would move the modification time again. The mask
        // 0777 leaves out the set-user-ID, set-group-ID and sticky bits.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (err == 0 && (::fchmod(out.get(), st.st_mode & 0777) != 0 ||
                         ::futimens(out.get(), times) != 0))
            err = errno;
        // Closed by hand because close() can still report a write error, which a destructor would
        // lose; release() gives up ownership, so it is not closed twice.
        if (err == 0 && ::close(out.release()) != 0)
            err = errno;
        // Whole under its temporary name, then it takes the target's name in one step.
        if (err == 0 && ::renameat(folderFd, temp.c_str(), folderFd,
                                   name.c_str()) != 0)
            err = errno;
        // After a failure before the close, reset() still has a descriptor to close. The temporary
        // file is removed and the old target stays as it was, since the rename is the last step
        // that can fail.
        if (err != 0) {
            out.reset();
            ::unlinkat(folderFd, temp.c_str(), 0);
            failed(osError(err));
            continue;
        }
        outcomes[i].ok = true;
        ++state.done;
        state.bytes += std::uint64_t(st.st_size);
        report(false);
    }
    // One flush for the batch, so what it answers as copied is on the disk before the sync
    // records it.
    if (::syncfs(target.fd.get()) != 0)
        return fail("flushing " + toRoot + ": " + osError(errno));
    report(true);
    return outcomes;
}

} // namespace vantrel::files
