#include "files/file_service.h"

#include "files/data_folder.h"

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
    service->m_roots = std::make_shared<AllowedRoots>(
        fixedRoots(folders, dataArtFolder(folders.dataFolder)), grantsFile);

    auto ops = std::make_shared<SyncOps>();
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
    m_roots->setFixedRoots(fixedRoots(m_folders, art));
}

} // namespace vantrel::files
