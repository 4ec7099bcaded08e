#pragma once

// The file service as one shared state: its server, its allowed roots with the grants, and its
// operation table.

#include "core/result.h"
#include "files/fs_ops.h"
#include "files/last_drop.h"
#include "files/sync_server.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::files {

struct FileServiceFolders
{
    std::filesystem::path dataFolder;
    std::optional<std::filesystem::path> appData;
    std::filesystem::path roamingConfig; // holds the data-folder override
    // The web engine's cache; when not given, the system's local application-data folder.
    std::optional<std::filesystem::path> localAppData = std::nullopt;
};

class FileService
{
public:
    // Areas other than files that offer file-service operations add them here.
    using OpsRegistration =
        std::function<Result<void>(SyncOps& ops, const std::shared_ptr<AllowedRoots>& roots)>;

    static Result<std::shared_ptr<FileService>> start(const std::string& origin,
                                                      const FileServiceFolders& folders,
                                                      const OpsRegistration& registerOps = {});

    std::uint16_t port() const { return m_server->port(); }
    const std::string& token() const { return m_server->token(); }
    AllowedRoots& roots() { return *m_roots; }

    // The art folder joins the roots once set-up has chosen it.
    void setArtFolder(const std::filesystem::path& art);
    std::string artFolder() const;
    void grant(const std::string& path) { m_roots->grant(path); }
    // A drop on the main window: its local paths are granted and kept as the last drop.
    void grantDrop(const std::vector<std::string>& paths);
    // The rules, shared with the areas that check paths the page sends them.
    std::shared_ptr<const AllowedRoots> sharedRoots() const { return m_roots; }
    void stop() { m_server->stop(); }

private:
    FileServiceFolders m_folders;
    mutable std::mutex m_artMutex;
    std::filesystem::path m_art;
    std::shared_ptr<AllowedRoots> m_roots;
    std::shared_ptr<LastDrop> m_lastDrop;
    std::unique_ptr<SyncServer> m_server;
};

} // namespace vantrel::files
