#include "files/host_files.h"

#include "platform/secret_store.h"
#include "platform/socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

// The AI provider keys (web/llm_secrets): sealed, but the page asks the host for them.
constexpr const char* kLlmSecretsFileName = "llm-secrets.json";

struct Id
{
    dev_t dev;
    ino_t ino;
    bool operator==(const Id&) const = default;
};

Id idOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

std::optional<Id> idOfPath(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return idOf(st);
}

// The folder and every folder above it up to "/", nearest first.
std::vector<Id> folderChain(int dirFd)
{
    std::vector<Id> chain;
    struct stat st{};
    if (::fstat(dirFd, &st) != 0)
        return chain;
    chain.push_back(idOf(st));
    platform::UniqueFd held;
    int current = dirFd;
    for (int depth = 0; depth < 4096; ++depth) {
        const int up = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0)
            break;
        held.reset(up);
        current = up;
        if (::fstat(up, &st) != 0 || idOf(st) == chain.back())
            break;
        chain.push_back(idOf(st));
    }
    return chain;
}

bool contains(const std::vector<Id>& chain, const Id& id)
{
    for (const Id& entry : chain) {
        if (entry == id)
            return true;
    }
    return false;
}

// The file itself, the fixed temporary name beside it, and the random ones of atomic writes.
bool isHostFileName(const std::string& name, const std::string& file)
{
    return name == file || name == file + ".tmp" || name.rfind("." + file + ".tmp-", 0) == 0;
}

// Whether (parent, name) is the folder at `path` or one on the way to it: by name, so a missing
// host folder cannot be made by the page, and by identity.
bool onTheWayTo(const fs::path& path, const Id& parent, const std::string& name,
                const std::optional<Id>& target)
{
    fs::path walked("/");
    std::optional<Id> walkedId = idOfPath(walked);
    for (const fs::path& part : path.relative_path()) {
        if (part.empty())
            continue;
        if (!walkedId)
            return false;
        if (*walkedId == parent && part == name)
            return true;
        walked /= part;
        walkedId = idOfPath(walked);
        if (walkedId && target && *walkedId == *target)
            return true;
    }
    return false;
}

} // namespace

HostFiles HostFiles::of(const std::optional<fs::path>& appData, const fs::path& roamingConfig,
                        const std::optional<fs::path>& localAppData)
{
    std::vector<Folder> folders;
    if (appData) {
        // The grants, the window state (and its temporary file), the web cache's epoch, the
        // secrets' key file, the AI provider keys, the Duet identity (duet/identity.key) and
        // the web profile's storage.
        folders.push_back({*appData,
                           {"granted-paths.json", "window-state.json", "webview-cache-epoch.txt",
                            platform::SecretStore::kKeyFileName, kLlmSecretsFileName},
                           {"duet", "webview"},
                           {platform::SecretStore::kKeyFileName, kLlmSecretsFileName}});
    }
    if (!roamingConfig.empty())
        folders.push_back({roamingConfig, {"vodud-avarid.json"}, {}});
    if (localAppData)
        folders.push_back({*localAppData, {}, {"webview"}});
    return HostFiles(std::move(folders));
}

bool HostFiles::hides(int fd) const
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return true; // a file that cannot be told apart is not read
    const Id opened = idOf(st);
    for (const Folder& folder : m_folders) {
        for (const std::string& name : folder.unreadable) {
            if (idOfPath(folder.path / name) == opened)
                return true;
        }
    }
    return false;
}

bool HostFiles::owns(int dirFd, const std::string& name) const
{
    if (m_folders.empty())
        return false;
    const std::vector<Id> chain = folderChain(dirFd);
    if (chain.empty())
        return true; // a folder that cannot be told apart is not written
    std::optional<Id> target;
    if (struct stat st{}; ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        target = idOf(st);

    for (const Folder& folder : m_folders) {
        if (!folder.path.is_absolute())
            continue;
        if (onTheWayTo(folder.path, chain.front(), name, target))
            return true;
        const std::optional<Id> folderId = idOfPath(folder.path);
        if (!folderId)
            continue;
        if (target && *target == *folderId)
            return true;
        if (chain.front() == *folderId) {
            for (const std::string& file : folder.files) {
                if (isHostFileName(name, file))
                    return true;
            }
        }
        for (const std::string& sub : folder.folders) {
            if (chain.front() == *folderId && name == sub)
                return true;
            const std::optional<Id> subId = idOfPath(folder.path / sub);
            if (subId && (contains(chain, *subId) || (target && *target == *subId)))
                return true;
        }
    }
    return false;
}

} // namespace vantrel::files
