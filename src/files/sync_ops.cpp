#include "files/sync_ops.h"

#include "core/base64.h"
#include "core/utf8.h"
#include "files/clipboard.h"
#include "files/data_folder.h"
#include "platform/platform_name.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel::files {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string osError(int err)
{
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Json ok()
{
    return Json{{"ok", true}};
}

Json text(std::string value)
{
    return Json{{"text", core::sanitizeUtf8(value)}};
}

std::string unicodeLower(const std::string& s)
{
    return QString::fromStdString(core::sanitizeUtf8(s)).toLower().toStdString();
}

// Everything left in a file opened for reading.
Result<std::string> readOpened(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return fail(osError(S_ISDIR(st.st_mode) ? EISDIR : errno));
    // Straight into the string, sized for the whole file and one byte more, so a file of the
    // size it says takes one read and the read that finds its end (a file that says it is empty
    // may not be, as the kernel's own files: the string grows).
    std::string data;
    data.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
    std::size_t length = 0;
    for (;;) {
        if (length == data.size())
            data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + length, data.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(osError(errno));
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    data.resize(length);
    return data;
}

std::string lookupError(int error, const std::string& refusal)
{
    return refusal.empty() ? osError(error) : refusal;
}

// The whole file at `path`, opened beneath its root.
Result<std::string> readWhole(const AllowedRoots& roots, const std::string& path)
{
    const Lookup file = roots.open(path, O_RDONLY);
    if (!file.fd.valid())
        return fail(lookupError(file.error, file.refusal));
    return readOpened(file.fd.get());
}

// Files kept in sync by cloud providers can be briefly unreadable; such reads are retried.
bool isCloudProviderError(const std::string& message)
{
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
    });
    return lower.find("cloud file") != std::string::npos ||
           lower.find("cloud provider") != std::string::npos ||
           lower.find("not available for use on this computer") != std::string::npos;
}

Result<std::string> readWithCloudRetry(const AllowedRoots& roots, const std::string& path)
{
    auto result = readWhole(roots, path);
    for (int retry = 0; retry < 4 && !result && isCloudProviderError(result.error()); ++retry) {
        std::this_thread::sleep_for(250ms);
        result = readWhole(roots, path);
    }
    return result;
}

// A copy that never leaves half a file: into a temporary file created beside the target in
// the target's folder, with the source's mode and modification time (the sync engine compares
// times), flushed, then renamed over the target. Answers 0 or an errno.
int copyAt(int srcFd, int destFolder, const std::string& destName)
{
    struct stat st{};
    if (::fstat(srcFd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temporaryName(destName, "copy");
        fd = ::openat(destFolder, temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    platform::UniqueFd out(fd);
    auto abandon = [&](int err) {
        out.reset();
        ::unlinkat(destFolder, temp.c_str(), 0);
        return err;
    };
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        ssize_t n = ::read(srcFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return abandon(errno);
        if (n == 0)
            break;
        for (const char* p = buffer.data(); n > 0;) {
            const ssize_t written = ::write(out.get(), p, static_cast<std::size_t>(n));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return abandon(errno);
            p += written;
            n -= written;
        }
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
        ::fsync(out.get()) != 0)
        return abandon(errno);
    if (::close(out.release()) != 0)
        return abandon(errno);
    if (::renameat(destFolder, temp.c_str(), destFolder, destName.c_str()) != 0)
        return abandon(errno);
    return 0;
}

// The `links` field: absent follows links inside the roots as always; "refuse" refuses them.
// Any other value is refused, so a misspelt request never quietly follows one.
struct LinkRule
{
    bool noLinks = false;
    std::optional<std::string> error;
};

LinkRule linkRuleOf(const SyncRequest& r)
{
    if (!r.links)
        return {};
    if (*r.links == "refuse")
        return {true, std::nullopt};
    return {false, "unknown links rule: " + *r.links};
}

Json entriesJson(const std::vector<DirEntry>& entries)
{
    Json list = Json::array();
    for (const DirEntry& e : entries)
        list.push_back(
            Json{{"name", core::sanitizeUtf8(e.name)}, {"is_dir", e.isDir}, {"ext", e.ext},
                 {"is_link", e.isLink}});
    return Json{{"entries", list}};
}

Json itemsJson(const std::vector<std::string>& items)
{
    Json list = Json::array();
    for (const std::string& item : items)
        list.push_back(core::sanitizeUtf8(item));
    return Json{{"items", list}};
}

// The entries of the folder at `path`, in the order the system lists them, each with whether
// it is a folder. A link is looked through the roots, so one that leads outside reads as no
// folder. Answers an errno when the folder cannot be opened or listed.
struct Listed
{
    std::vector<DirEntry> entries;
    int error = 0;
    std::string refusal;
};

Listed listFolder(const AllowedRoots& roots, const std::string& path)
{
    Listed listed;
    Lookup folder = roots.open(path, O_RDONLY | O_DIRECTORY);
    if (!folder.fd.valid()) {
        listed.error = folder.error;
        listed.refusal = folder.refusal;
        return listed;
    }
    DIR* dir = ::fdopendir(folder.fd.get());
    if (!dir) {
        listed.error = errno;
        return listed;
    }
    folder.fd.release();
    const std::string prefix = path + (path.back() == '/' ? "" : "/");
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            listed.error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        bool isDir = type == DT_DIR;
        if (type == DT_LNK) {
            const Lookup target = roots.open(prefix + name, O_PATH);
            struct stat st{};
            isDir = target.fd.valid() && ::fstat(target.fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        listed.entries.push_back({name, isDir, std::string(), type == DT_LNK});
    }
    ::closedir(dir);
    return listed;
}

// A folder's subfolders (all, or the page folders), or its error; a folder that does not
// exist has none.
Json subfolders(const AllowedRoots& roots, const std::string& path, bool pagesOnly)
{
    const Listed listed = listFolder(roots, path);
    if (!listed.refusal.empty())
        return syncError(listed.refusal);
    if (listed.error == ENOENT)
        return itemsJson({});
    if (listed.error == ENOTDIR && !roots.open(path, O_PATH).fd.valid())
        return itemsJson({}); // a name below a file: nothing there
    if (listed.error != 0)
        return syncError(osError(listed.error));
    if (!pagesOnly) {
        std::vector<std::string> names;
        for (const DirEntry& entry : listed.entries) {
            if (entry.isDir)
                names.push_back(entry.name);
        }
        return itemsJson(names);
    }
    std::vector<std::pair<std::int64_t, std::string>> pages;
    for (const DirEntry& entry : listed.entries) {
        if (entry.isDir && entry.name.rfind("page_", 0) == 0 && core::isValidUtf8(entry.name))
            pages.emplace_back(pageNumber(std::string_view(entry.name).substr(5)), entry.name);
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [number, name] : pages)
        names.push_back(std::move(name));
    return itemsJson(names);
}

} // namespace

std::string extensionOf(const std::string& name)
{
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return "." + unicodeLower(name.substr(dot + 1));
}

namespace {

// The listing's order: folders first, then by lower-cased name.
void sortListing(std::vector<DirEntry>& entries)
{
    for (DirEntry& entry : entries)
        entry.ext = entry.isDir ? "" : extensionOf(entry.name);
    std::vector<std::pair<std::string, DirEntry>> keyed;
    keyed.reserve(entries.size());
    for (DirEntry& e : entries)
        keyed.emplace_back(unicodeLower(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.isDir != b.second.isDir)
            return a.second.isDir;
        return a.first < b.first;
    });
    entries.clear();
    for (auto& [key, e] : keyed)
        entries.push_back(std::move(e));
}

} // namespace

std::int64_t pageNumber(std::string_view rest)
{
    if (!rest.empty() && rest.front() == '+')
        rest.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
        return 0;
    return value;
}

Result<void> registerFileOps(SyncOps& ops, std::shared_ptr<AllowedRoots> roots,
                             std::shared_ptr<const FileOpsContext> context)
{
    using Target = AllowedRoots::Target;
    std::vector<std::pair<std::string, SyncOp>> table;
    auto add = [&](const char* name, SyncOp op) { table.emplace_back(name, std::move(op)); };
    // An operation on the one path field it needs.
    using PathBody =
        std::function<Json(const AllowedRoots&, const std::string& path, const SyncRequest&)>;
    auto withPath = [&](const char* name, std::optional<std::string> SyncRequest::*field,
                        const char* missing, PathBody body) {
        add(name, [roots, field, missing, body = std::move(body)](const SyncRequest& r) {
            const auto& value = r.*field;
            return value ? body(*roots, *value, r) : syncError(missing);
        });
    };
    const auto path = &SyncRequest::path;

    withPath("read_file", path, "missing path", [](const auto& roots, const auto& p, const auto&) {
        auto data = readWhole(roots, p);
        if (!data)
            return syncError(data.error());
        if (!core::isValidUtf8(*data))
            return syncError("stream did not contain valid UTF-8");
        return Json{{"text", std::move(*data)}};
    });
    withPath("read_file_base64", path, "missing path",
             [](const auto& roots, const auto& p, const auto&) {
                 auto data = readWithCloudRetry(roots, p);
                 return data ? Json{{"text", core::base64Encode(*data)}} : syncError(data.error());
             });
    // Many files in one answer, in the order asked (`paths`: each path ended by a NUL): for each
    // {"text": Base64}, {"error": message} or {"later": true} when not read because the answer
    // is full (kBatchReadBytes, kBatchReadPaths). Each path is opened as read_file_base64 opens
    // it; a file that fails fails alone.
    add("read_files_base64", [roots](const SyncRequest& r) {
        if (!r.paths)
            return syncError("missing paths");
        Json files = Json::array();
        std::uint64_t total = 0;
        std::string_view rest = *r.paths;
        for (std::size_t index = 0; !rest.empty(); ++index) {
            const std::size_t end = std::min(rest.find('\0'), rest.size());
            const std::string p(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
            // The first file is always read, so each file can be read whatever its size.
            auto full = [&](std::uint64_t size) {
                return index > 0 && (index >= kBatchReadPaths || total + size > kBatchReadBytes);
            };
            if (full(0)) {
                files.push_back(Json{{"later", true}});
                continue;
            }
            const Lookup file = roots->open(p, O_RDONLY);
            if (!file.fd.valid()) {
                files.push_back(syncError(lookupError(file.error, file.refusal)));
                continue;
            }
            struct stat st{};
            if (::fstat(file.fd.get(), &st) == 0 && st.st_size > 0 &&
                full(static_cast<std::uint64_t>(st.st_size))) {
                files.push_back(Json{{"later", true}});
                continue;
            }
            auto data = readOpened(file.fd.get());
            if (!data && isCloudProviderError(data.error()))
                data = readWithCloudRetry(*roots, p);
            if (!data) {
                files.push_back(syncError(data.error()));
            } else if (full(data->size())) {
                files.push_back(Json{{"later", true}});
            } else {
                total += data->size();
                files.push_back(Json{{"text", core::base64Encode(*data)}});
            }
        }
        return Json{{"files", std::move(files)}};
    });
    withPath("read_file_bytes", path, "missing path",
             [](const auto& roots, const auto& p, const auto&) {
                 auto data = readWithCloudRetry(roots, p);
                 if (!data)
                     return syncError(data.error());
                 Json bytes = Json::array();
                 for (unsigned char c : *data)
                     bytes.push_back(c);
                 return Json{{"bytes", bytes}};
             });
    withPath("write_file", path, "missing path",
             [](const auto& roots, const auto& p, const auto& r) {
                 const LinkRule links = linkRuleOf(r);
                 if (links.error)
                     return syncError(*links.error);
                 const WriteTarget target = roots.locate(p, Target::File, links.noLinks);
                 if (target.refused())
                     return syncError(target.refusal);
                 // Written from the request's own field: a write of N bytes holds N, plus the
                 // decoded bytes for Base64, never another copy.
                 std::string_view content = r.data ? std::string_view(*r.data) : std::string_view();
                 std::string decoded;
                 if (r.encoding && *r.encoding == "base64") {
                     auto bytes = core::base64Decode(content);
                     if (!bytes)
                         return syncError(bytes.error());
                     decoded = std::move(*bytes);
                     content = decoded;
                 }
                 if (!target.folder.valid())
                     return syncError(osError(target.error)); // the folder must exist already
                 const int err = writeFileAt(target.folder.get(), target.name, content);
                 return err == 0 ? ok() : syncError(osError(err));
             });
    withPath("ensure_dir", path, "missing path",
             [](const auto& roots, const auto& p, const auto& r) {
                 const LinkRule links = linkRuleOf(r);
                 if (links.error)
                     return syncError(*links.error);
                 const Lookup made = roots.ensureFolder(p, links.noLinks);
                 if (made.refused())
                     return syncError(made.refusal);
                 return made.error == 0 ? ok() : syncError(osError(made.error));
             });
    // The metadata of what a path names (links followed inside the roots): nothing when it
    // cannot be read, the refusal outside the roots.
    auto statOf = [](const AllowedRoots& roots, const std::string& p,
                     struct stat& st) -> std::optional<std::string> {
        const Lookup found = roots.open(p, O_PATH);
        if (found.refused())
            return found.refusal;
        if (!found.fd.valid() || ::fstat(found.fd.get(), &st) != 0)
            st.st_mode = 0;
        return std::nullopt;
    };
    withPath("file_exists", path, "missing path",
             [statOf](const auto& roots, const auto& p, const auto&) {
                 struct stat st{};
                 if (auto refusal = statOf(roots, p, st))
                     return syncError(*refusal);
                 return Json{{"value", st.st_mode != 0}};
             });
    withPath("is_directory", path, "missing path",
             [statOf](const auto& roots, const auto& p, const auto&) {
                 struct stat st{};
                 if (auto refusal = statOf(roots, p, st))
                     return syncError(*refusal);
                 return Json{{"value", S_ISDIR(st.st_mode)}};
             });
    withPath("get_file_mod_time", path, "missing path",
             [statOf](const auto& roots, const auto& p, const auto&) {
                 struct stat st{};
                 if (auto refusal = statOf(roots, p, st))
                     return syncError(*refusal);
                 double ms = 0;
                 if (st.st_mode != 0 && st.st_mtim.tv_sec >= 0)
                     ms = double(std::int64_t(st.st_mtim.tv_sec) * 1000 +
                                 st.st_mtim.tv_nsec / 1000000);
                 return Json{{"value", ms}};
             });
    // The size in bytes, read before a viewer reads the file; folders are refused.
    withPath("get_file_size", path, "missing path",
             [](const auto& roots, const auto& p, const auto&) {
                 const Lookup found = roots.open(p, O_PATH);
                 if (found.refused())
                     return syncError(found.refusal);
                 struct stat st{};
                 if (!found.fd.valid())
                     return syncError(osError(found.error));
                 if (::fstat(found.fd.get(), &st) != 0)
                     return syncError(osError(errno));
                 if (S_ISDIR(st.st_mode))
                     return syncError(osError(EISDIR));
                 return Json{{"value", double(st.st_size)}};
             });
    // The local paths of the last drop on the window, while fresh (granted when dropped).
    add("last_drop_paths", [context](const SyncRequest&) {
        Json list = Json::array();
        if (context->lastDrop) {
            for (const std::string& p : context->lastDrop->paths()) {
                if (core::isValidUtf8(p))
                    list.push_back(p);
            }
        }
        return Json{{"items", list}};
    });
    add("copy_file", [roots](const SyncRequest& r) {
        if (!r.src)
            return syncError("missing src");
        if (!r.dest)
            return syncError("missing dest");
        const LinkRule links = linkRuleOf(r);
        if (links.error)
            return syncError(*links.error);
        const Lookup src = roots->open(*r.src, O_RDONLY, links.noLinks);
        if (src.refused())
            return syncError(src.refusal);
        const WriteTarget dest = roots->locate(*r.dest, Target::File, links.noLinks);
        if (dest.refused())
            return syncError(dest.refusal);
        if (!src.fd.valid())
            return syncError(osError(src.error));
        if (!dest.folder.valid())
            return syncError(osError(dest.error));
        const int err = copyAt(src.fd.get(), dest.folder.get(), dest.name);
        return err == 0 ? ok() : syncError(osError(err));
    });
    add("rename", [roots](const SyncRequest& r) {
        if (!r.old)
            return syncError("missing old");
        if (!r.newPath)
            return syncError("missing new");
        const WriteTarget from = roots->locate(*r.old, Target::Folder);
        if (from.refused())
            return syncError(from.refusal);
        const WriteTarget to = roots->locate(*r.newPath, Target::Folder);
        if (to.refused())
            return syncError(to.refusal);
        if (!from.folder.valid())
            return syncError(osError(from.error));
        if (!to.folder.valid())
            return syncError(osError(to.error));
        // A name written as a folder ("a/") moves only a folder, as the system's rename does.
        struct stat st{};
        const bool asFolder = (!r.old->empty() && r.old->back() == '/') ||
                              (!r.newPath->empty() && r.newPath->back() == '/');
        if (asFolder &&
            ::fstatat(from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode))
            return syncError(osError(ENOTDIR));
        if (::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) !=
            0)
            return syncError(osError(errno));
        return ok();
    });
    withPath("read_dir", path, "missing path", [](const auto& roots, const auto& p, const auto&) {
        Listed listed = listFolder(roots, p);
        if (!listed.refusal.empty())
            return syncError(listed.refusal);
        sortListing(listed.entries); // a folder that cannot be read lists what was read: nothing
        return entriesJson(listed.entries);
    });
    withPath(
        "list_subdirs", &SyncRequest::dir, "missing dir",
        [](const auto& roots, const auto& p, const auto&) { return subfolders(roots, p, false); });
    add("list_pages", [roots, context](const SyncRequest&) {
        return subfolders(*roots, context->dataFolder.string(), true);
    });
    withPath(
        "list_pages_in", &SyncRequest::dir, "missing dir",
        [](const auto& roots, const auto& p, const auto&) { return subfolders(roots, p, true); });
    add("get_vantrel_path",
        [context](const SyncRequest&) { return text(context->dataFolder.string()); });
    add("get_art_path", [context](const SyncRequest&) { return text(context->artPath()); });
    add("get_app_data_dir", [context](const SyncRequest&) {
        return text(context->appData ? context->appData->string() : "");
    });
    add("get_path_sep", [](const SyncRequest&) { return text("/"); });
    add("get_platform", [](const SyncRequest&) { return text(platform::kPlatformName); });
    add("set_magic_folder_override", [roots, context](const SyncRequest& r) {
        if (!r.path)
            return syncError("missing path");
        if (!fs::path(*r.path).is_absolute())
            return syncError("Vodud Avarid path must be absolute");
        // Only a folder the user picked in a dialog (a grant) or one inside the roots: the
        // page must not move the data folder, and the rules with it, anywhere it likes.
        const Lookup folder = roots->open(*r.path, O_PATH | O_DIRECTORY);
        if (folder.refused())
            return syncError(folder.refusal);
        if (!folder.fd.valid())
            return syncError("not a directory: " + *r.path);
        auto set = setOverride(context->roamingConfig, *r.path);
        return set ? ok() : syncError(set.error());
    });
    add("clear_magic_folder_override", [context](const SyncRequest&) {
        auto cleared = clearOverride(context->roamingConfig);
        return cleared ? ok() : syncError(cleared.error());
    });

    for (auto& [name, op] : table) {
        if (auto added = ops.add(name, std::move(op)); !added)
            return added;
    }
    // Files the clipboard hands the page are granted as a drop's are.
    auto grantFiles = [roots](const std::vector<std::string>& files) {
        for (const std::string& file : files)
            roots->grant(file);
    };
    return clipboard::registerClipboardOps(ops, std::make_shared<clipboard::Clipboard>(),
                                           grantFiles);
}

} // namespace vantrel::files
