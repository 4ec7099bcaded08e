/*
 * Answers one workspace request at a time. workspaceOp turns the folder string into a descriptor,
 * checks the text of the path, then hands both to the helper for list, read, write or mkdir. The
 * folder must match a kept grant before it is opened, and the helpers work beneath that
 * descriptor, not from absolute paths. Failures of system calls travel as errno values until
 * fromErrno turns them into an answer code. Nothing is kept between calls, so a request has its
 * folder checked again each time.
 */
#include "files/workspace.h"

#include "core/utf8.h"
#include "files/beneath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

// With no message the code serves as its own, so refusal("parent path") answers "parent path" in
// both fields.
Json refusal(const std::string& code, const std::string& message = {})
{
    return Json{{"ok", false}, {"code", code}, {"message", message.empty() ? code : message}};
}

// Characters as the page counts them closely enough: code points of the UTF-8 text.
std::size_t characters(std::string_view text)
{
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: é is C3 A9, and A9 & C0 is
    // 80, so it counts once.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// EXDEV and ELOOP from a beneath-open mean the way would leave the folder.
Json fromErrno(int err)
{
    if (err == EXDEV || err == ELOOP)
        return refusal("outside sandbox");
    if (err == ENOENT)
        return refusal("missing", std::strerror(err));
    if (err == ENOTDIR)
        return refusal("not a folder", std::strerror(err));
    return refusal("error", std::strerror(err));
}

// The folder's descriptor when it is one of the user's kept grants and a folder.
platform::UniqueFd grantedFolder(const AllowedRoots& roots, const std::string& folder)
{
    if (folder.empty() || folder.front() != '/')
        return {};
    auto wanted = checkedCanonical(folder);
    if (!wanted)
        return {};
    bool granted = false;
    // An exact match is needed, so a folder inside a grant is not itself granted. Grants are
    // resolved first, so one that was kept as a link still matches; one that no longer resolves is
    // passed over.
    for (const fs::path& g : roots.grants()) {
        std::error_code ec;
        const fs::path canon = fs::canonical(g, ec);
        if (!ec && canon == *wanted) {
            granted = true;
            break;
        }
    }
    if (!granted)
        return {};
    Lookup opened = roots.open(wanted->string(), O_RDONLY | O_DIRECTORY);
    if (opened.refused() || !opened.fd.valid())
        return {};
    return std::move(opened.fd);
}

// The folder `parts` names beneath `dirFd`, each missing one made on the way.
Opened ensureFolders(int dirFd, const std::vector<std::string_view>& parts)
{
    // The empty path gives cur a descriptor of its own, so replacing it in the loop leaves the
    // caller's dirFd open. With no parts this is the result.
    Opened cur = openBeneath(dirFd, "", O_PATH | O_DIRECTORY);
    for (std::string_view part : parts) {
        const std::string name(part);
        Opened next = openBeneath(cur.fd.get(), name, O_PATH | O_DIRECTORY);
        if (!next.fd.valid() && next.error == ENOENT) {
            // EEXIST means the name was made by someone else in the meantime. The reopen below
            // still decides, since the name may be a file and not a folder.
            if (::mkdirat(cur.fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return Opened{{}, errno};
            next = openBeneath(cur.fd.get(), name, O_PATH | O_DIRECTORY);
        }
        if (!next.fd.valid())
            return next;
        cur = std::move(next);
    }
    return cur;
}

Json listFolder(int dirFd, const std::string& rel)
{
    Opened dir = openBeneath(dirFd, rel, O_RDONLY | O_DIRECTORY);
    if (!dir.fd.valid())
        return fromErrno(dir.error);
    // Once fdopendir succeeds, closedir closes the descriptor too, so UniqueFd must let go of it
    // first. If fdopendir fails the descriptor is still ours to close, with errno saved before
    // because close may change it.
    const int fd = dir.fd.release();
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        return fromErrno(err);
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not report a type, and only then is a stat needed. Links are not
        // followed, so a link to a folder is listed with dir false.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
        }
        entries.emplace_back(name, isDir);
    }
    ::closedir(d);
    // Sorted before the cut because readdir promises no order: of 250 entries the answer holds the
    // first 200 in byte order, and more is true.
    std::sort(entries.begin(), entries.end());
    Json list = Json::array();
    for (std::size_t i = 0; i < entries.size() && i < kWorkspaceListMax; ++i)
        list.push_back(Json{{"name", core::sanitizeUtf8(entries[i].first)}, {"dir", entries[i].second}});
    return Json{{"ok", true}, {"entries", std::move(list)}, {"more", entries.size() > kWorkspaceListMax}};
}

Json readText(int dirFd, const std::string& rel)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is then checked
    // on the open descriptor, so the file checked is the file read.
    Opened file = openBeneath(dirFd, rel, O_RDONLY | O_NONBLOCK);
    if (!file.fd.valid())
        return fromErrno(file.error);
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0)
        return fromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return refusal("not a file");
    // Four bytes at most per character: a larger file is over the cap whatever it holds.
    if (std::size_t(st.st_size) > kWorkspaceTextCap * 4)
        return refusal("too large");
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fromErrno(errno);
        }
        if (n == 0)
            break;
        data.append(buf, std::size_t(n));
        // The file can grow after fstat, so the limit of 1048576 bytes (262144 * 4) is held while
        // reading as well.
        if (data.size() > kWorkspaceTextCap * 4)
            return refusal("too large");
    }
    // The byte limit alone is not enough: 300000 ASCII letters pass it but are over 262144
    // characters.
    if (characters(data) > kWorkspaceTextCap)
        return refusal("too large");
    return Json{{"ok", true}, {"text", core::sanitizeUtf8(data)}};
}

Json writeText(int dirFd, const std::vector<std::string_view>& parts, const std::string& text)
{
    if (parts.empty())
        return refusal("not a file");
    // Checked before ensureFolders, so text over the cap leaves no new folders behind.
    if (characters(text) > kWorkspaceTextCap)
        return refusal("too large");
    // For "a/b/c.txt" the parents are a and b. end() - 1 relies on the empty check above.
    std::vector<std::string_view> parents(parts.begin(), parts.end() - 1);
    Opened folder = ensureFolders(dirFd, parents);
    if (!folder.fd.valid())
        return fromErrno(folder.error);
    const std::string name(parts.back());
    // A folder of that name stays a folder.
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return refusal("not a file", "is a folder");
    if (const int err = writeFileAt(folder.fd.get(), name, text); err != 0)
        return fromErrno(err);
    return Json{{"ok", true}};
}

} // namespace

Json workspaceOp(const AllowedRoots& roots, const WorkspaceRequest& request)
{
    platform::UniqueFd folder = grantedFolder(roots, request.folder);
    if (!folder.valid())
        return refusal("folder not granted");
    const std::string& p = request.path;
    // Names end up in calls that take C strings, which would stop at the NUL and act on a shorter
    // name than the one checked.
    if (p.find('\0') != std::string::npos)
        return refusal("error", "bad path");
    if (!p.empty() && (p.front() == '/' || p.front() == '\\' || p.find("://") != std::string::npos ||
                       (p.size() >= 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':')))
        return refusal("absolute path");
    if (p.find('\\') != std::string::npos)
        return refusal("error", "bad path");
    const std::vector<std::string_view> parts = pathComponents(p);
    std::string rel;
    // Any ".." is refused, even in "a/../b", which would stay inside the folder.
    for (std::string_view part : parts) {
        if (part == "..")
            return refusal("parent path");
        if (!rel.empty())
            rel += '/';
        rel += part;
    }
    const int fd = folder.get();
    if (request.op == "list")
        return listFolder(fd, rel);
    if (request.op == "read")
        return readText(fd, rel);
    if (request.op == "write")
        return writeText(fd, parts, request.text);
    // An empty path or an existing folder succeeds, as there is nothing left to make.
    if (request.op == "mkdir") {
        Opened made = ensureFolders(fd, parts);
        return made.fd.valid() ? Json{{"ok", true}} : fromErrno(made.error);
    }
    return refusal("bad op", "unknown op: " + request.op);
}

} // namespace vantrel::files
