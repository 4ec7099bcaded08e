#include "files/file_service.h"

#include "files/data_folder.h"
#include "files/sync_ops.h"
#include "platform/folders.h"

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> fixedRoots(const FileServiceFolders& folders, const fs::path& art)
{
    std::vector<fs::path> roots{folders.dataFolder, art};
    if (folders.appData)
        roots.push_back(*folders.appData);
    return roots;
}

} // namespace

Result<std::shared_ptr<FileService>> FileService::start(const std::string& origin,
                                                        const FileServiceFolders& folders,
                                                        const OpsRegistration& registerOps)
{
    auto service = std::make_shared<FileService>();
    service->m_folders = folders;
    std::optional<fs::path> grantsFile;
    if (folders.appData)
        grantsFile = *folders.appData / AllowedRoots::kGrantsFileName;
    std::optional<fs::path> localAppData = folders.localAppData;
    if (!localAppData) {
        if (auto local = platform::localAppDataDir())
            localAppData = *local;
    }
    service->m_roots = std::make_shared<AllowedRoots>(
        fixedRoots(folders, dataArtFolder(folders.dataFolder)), grantsFile,
        HostFiles::of(folders.appData, folders.roamingConfig, localAppData));

    service->m_art = dataArtFolder(folders.dataFolder);
    auto context = std::make_shared<FileOpsContext>();
    context->dataFolder = folders.dataFolder;
    context->appData = folders.appData;
    context->roamingConfig = folders.roamingConfig;
    service->m_lastDrop = std::make_shared<LastDrop>();
    context->lastDrop = service->m_lastDrop;
    std::weak_ptr<FileService> weak = service;
    context->artPath = [weak] {
        auto alive = weak.lock();
        return alive ? alive->artFolder() : std::string();
    };

    auto ops = std::make_shared<SyncOps>();
    if (auto registered = registerFileOps(*ops, service->m_roots, context); !registered)
        return fail(registered.error());
    if (registerOps) {
        if (auto registered = registerOps(*ops, service->m_roots); !registered)
            return fail(registered.error());
    }
    auto server = SyncServer::start(origin, std::move(ops));
    if (!server)
        return fail(server.error());
    service->m_server = std::move(*server);
    return service;
}

void FileService::setArtFolder(const fs::path& art)
{
    {
        std::lock_guard lock(m_artMutex);
        m_art = art;
    }
    m_roots->setFixedRoots(fixedRoots(m_folders, art));
}

void FileService::grantDrop(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        m_roots->grant(path);
    m_lastDrop->remember(paths);
}

std::string FileService::artFolder() const
{
    std::lock_guard lock(m_artMutex);
    return m_art.string();
}

} // namespace vantrel::files
