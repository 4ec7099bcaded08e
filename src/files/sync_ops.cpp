#include "files/sync_ops.h"

#include "core/base64.h"
#include "core/utf8.h"
#include "files/clipboard.h"
#include "files/data_folder.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

std::string osError(const std::error_code& ec)
{
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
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

Result<std::string> readWhole(const fs::path& path)
{
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return fail(osError(errno));
    return readOpened(fd.get());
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

Result<std::string> readWithCloudRetry(const fs::path& path)
{
    auto result = readWhole(path);
    for (int retry = 0; retry < 4 && !result && isCloudProviderError(result.error()); ++retry) {
        std::this_thread::sleep_for(250ms);
        result = readWhole(path);
    }
    return result;
}

bool parentExists(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path.parent_path(), ec);
}

// A copy that never leaves half a file: into a temporary file beside the target, with the
// source's modification time (the sync engine compares times), then renamed over the target.
Result<void> copyAtomically(const fs::path& src, const fs::path& dest)
{
    struct stat st{};
    if (::stat(src.c_str(), &st) != 0)
        return fail(osError(errno));
    if (!parentExists(dest))
        return fail(osError(ENOENT));
    const fs::path temp = dest.parent_path() /
                          ("." + dest.filename().string() + ".copy-" + std::to_string(::getpid()) +
                           "-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    std::error_code ec;
    fs::copy_file(src, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(osError(ec));
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const int err = errno;
        fs::remove(temp, ec);
        return fail(osError(err));
    }
    return {};
}

// An operation over one required field and the rule that applies to it.
enum class Rule { Read, Write };

using PathBody = std::function<Json(const fs::path& checked, const SyncRequest&)>;

SyncOp withPath(std::shared_ptr<AllowedRoots> roots, std::optional<std::string> SyncRequest::*field,
                const char* missing, Rule rule, PathBody body)
{
    return [roots, field, missing, rule, body = std::move(body)](const SyncRequest& request) {
        const auto& value = request.*field;
        if (!value)
            return syncError(missing);
        auto checked = rule == Rule::Read ? roots->checkRead(*value) : roots->checkWrite(*value);
        if (!checked)
            return syncError(checked.error());
        return body(*checked, request);
    };
}

Json entriesJson(const std::vector<DirEntry>& entries)
{
    Json list = Json::array();
    for (const DirEntry& e : entries)
        list.push_back(Json{{"name", core::sanitizeUtf8(e.name)}, {"is_dir", e.isDir}, {"ext", e.ext}});
    return Json{{"entries", list}};
}

Json itemsJson(const std::vector<std::string>& items)
{
    Json list = Json::array();
    for (const std::string& item : items)
        list.push_back(core::sanitizeUtf8(item));
    return Json{{"items", list}};
}

} // namespace

std::string extensionOf(const std::string& name)
{
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return "." + unicodeLower(name.substr(dot + 1));
}

std::vector<DirEntry> readDir(const fs::path& folder)
{
    std::vector<DirEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        DirEntry entry;
        entry.name = it->path().filename().string();
        std::error_code statError;
        entry.isDir = fs::is_directory(it->path(), statError);
        entry.ext = entry.isDir ? "" : extensionOf(entry.name);
        entries.push_back(std::move(entry));
    }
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
    return entries;
}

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

Result<std::vector<std::string>> listPages(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return std::vector<std::string>{};
    std::vector<std::pair<std::int64_t, std::string>> pages;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail(osError(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return fail(osError(ec));
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.rfind("page_", 0) != 0 || !core::isValidUtf8(name) ||
            !it->is_directory(typeError))
            continue;
        pages.emplace_back(pageNumber(std::string_view(name).substr(5)), name);
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [number, name] : pages)
        names.push_back(std::move(name));
    return names;
}

Result<void> registerFileOps(SyncOps& ops, std::shared_ptr<AllowedRoots> roots,
                             std::shared_ptr<const FileOpsContext> context)
{
    auto path = &SyncRequest::path;
    std::vector<std::pair<std::string, SyncOp>> table;
    auto add = [&](const char* name, SyncOp op) { table.emplace_back(name, std::move(op)); };

    add("read_file", [roots](const SyncRequest& r) {
        if (!r.path)
            return syncError("missing path");
        // A path that is already canonical is checked and opened in one walk; any other goes
        // through the full check first.
        Result<std::string> data = fail("");
        if (const platform::UniqueFd fd = roots->openCanonicalForRead(*r.path); fd.valid()) {
            data = readOpened(fd.get());
        } else {
            auto checked = roots->checkRead(*r.path);
            if (!checked)
                return syncError(checked.error());
            data = readWhole(*checked);
        }
        if (!data)
            return syncError(data.error());
        if (!core::isValidUtf8(*data))
            return syncError("stream did not contain valid UTF-8");
        return Json{{"text", std::move(*data)}};
    });
    add("read_file_base64", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        auto data = readWithCloudRetry(p);
        return data ? Json{{"text", core::base64Encode(*data)}} : syncError(data.error());
    }));
    add("read_file_bytes", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        auto data = readWithCloudRetry(p);
        if (!data)
            return syncError(data.error());
        Json bytes = Json::array();
        for (unsigned char c : *data)
            bytes.push_back(c);
        return Json{{"bytes", bytes}};
    }));
    add("write_file", withPath(roots, path, "missing path", Rule::Write, [](const fs::path& p, const SyncRequest& r) {
        // Written from the request's own field: a write of N bytes holds N, plus the decoded
        // bytes for Base64, never another copy.
        std::string_view content = r.data ? std::string_view(*r.data) : std::string_view();
        std::string decoded;
        if (r.encoding && *r.encoding == "base64") {
            auto bytes = core::base64Decode(content);
            if (!bytes)
                return syncError(bytes.error());
            decoded = std::move(*bytes);
            content = decoded;
        }
        if (!parentExists(p))
            return syncError(osError(ENOENT));
        auto written = writeFileAtomically(p, content);
        return written ? ok() : syncError(written.error());
    }));
    add("ensure_dir", withPath(roots, path, "missing path", Rule::Write, [](const fs::path& p, const SyncRequest&) {
        std::error_code ec;
        fs::create_directories(p, ec);
        return ec ? syncError(osError(ec)) : ok();
    }));
    add("file_exists", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        struct stat st{};
        return Json{{"value", ::stat(p.c_str(), &st) == 0}};
    }));
    add("is_directory", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        std::error_code ec;
        return Json{{"value", fs::is_directory(p, ec)}};
    }));
    add("get_file_mod_time", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        struct stat st{};
        double ms = 0;
        if (::stat(p.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
            ms = double(std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        return Json{{"value", ms}};
    }));
    add("copy_file", [roots](const SyncRequest& r) {
        if (!r.src)
            return syncError("missing src");
        if (!r.dest)
            return syncError("missing dest");
        auto src = roots->checkRead(*r.src);
        if (!src)
            return syncError(src.error());
        auto dest = roots->checkWrite(*r.dest);
        if (!dest)
            return syncError(dest.error());
        auto copied = copyAtomically(*src, *dest);
        return copied ? ok() : syncError(copied.error());
    });
    add("rename", [roots](const SyncRequest& r) {
        if (!r.old)
            return syncError("missing old");
        if (!r.newPath)
            return syncError("missing new");
        auto from = roots->checkWrite(*r.old);
        if (!from)
            return syncError(from.error());
        auto to = roots->checkWrite(*r.newPath);
        if (!to)
            return syncError(to.error());
        if (::rename(from->c_str(), to->c_str()) != 0)
            return syncError(osError(errno));
        return ok();
    });
    add("read_dir", withPath(roots, path, "missing path", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        return entriesJson(readDir(p));
    }));
    add("list_subdirs", withPath(roots, &SyncRequest::dir, "missing dir", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        std::error_code ec;
        if (!fs::exists(p, ec))
            return itemsJson({});
        std::vector<std::string> names;
        fs::directory_iterator it(p, ec);
        if (ec)
            return syncError(osError(ec));
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                return syncError(osError(ec));
            std::error_code typeError;
            if (fs::is_directory(it->path(), typeError))
                names.push_back(it->path().filename().string());
        }
        return itemsJson(names);
    }));
    add("list_pages", [context](const SyncRequest&) {
        auto pages = listPages(context->dataFolder);
        return pages ? itemsJson(*pages) : syncError(pages.error());
    });
    add("list_pages_in", withPath(roots, &SyncRequest::dir, "missing dir", Rule::Read, [](const fs::path& p, const SyncRequest&) {
        auto pages = listPages(p);
        return pages ? itemsJson(*pages) : syncError(pages.error());
    }));
    add("get_vantrel_path", [context](const SyncRequest&) { return text(context->dataFolder.string()); });
    add("get_art_path", [context](const SyncRequest&) { return text(context->artPath()); });
    add("get_app_data_dir", [context](const SyncRequest&) {
        return text(context->appData ? context->appData->string() : "");
    });
    add("get_path_sep", [](const SyncRequest&) { return text("/"); });
    add("get_platform", [](const SyncRequest&) { return text("linux"); });
    add("set_magic_folder_override", [context](const SyncRequest& r) {
        if (!r.path)
            return syncError("missing path");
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
    return clipboard::registerClipboardOps(ops, std::make_shared<clipboard::Clipboard>());
}

} // namespace vantrel::files
