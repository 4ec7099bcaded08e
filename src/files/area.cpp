#include "files/area.h"

#include "app/asset_scheme.h"
#include "app/host.h"
#include "app/open_files.h"
#include "files/data_folder.h"
#include "files/file_service.h"
#include "platform/folders.h"

namespace vantrel::files {
namespace {

Result<void> startFileService(app::Host& host)
{
    FileServiceFolders folders{vantrelBase(), std::nullopt, {}};
    if (auto appData = platform::appDataDir())
        folders.appData = *appData;
    if (auto roaming = platform::roamingConfigDir())
        folders.roamingConfig = *roaming;
    auto service = FileService::start(app::kAppOrigin, folders);
    if (!service)
        return fail("failed to start sync FS server: " + service.error());
    host.states.manage(*service);
    // Bundles handed over before now are granted here; later ones as they arrive.
    host.grantPaths(app::open_files::pending().snapshot());
    return {};
}

} // namespace

Result<void> registerArea(app::Host& host)
{
    host.setup.add(app::SetupPhase::FileService, "file service",
                   [](app::SetupContext& context) { return startFileService(context.host); });
    host.setup.add(app::SetupPhase::SharedStates, "art folder",
                   [](app::SetupContext& context) -> Result<void> {
                       app::Host& host = context.host;
                       if (auto service = host.states.find<FileService>())
                           service->setArtFolder(host.folders.artPath);
                       return {};
                   });
    // Added first, so it runs last: the other areas' exit work may still write files.
    host.onExit([&host] {
        if (auto service = host.states.find<FileService>())
            service->stop();
    });
    return {};
}

} // namespace vantrel::files
