#include "files/data_folder.h"

#include "core/log.h"
#include "platform/folders.h"

#include <system_error>

namespace vantrel::files {
namespace fs = std::filesystem;

fs::path resolveDataFolder()
{
    auto documents = platform::documentsDir();
    const fs::path folder =
        (documents ? *documents : platform::homeDir() / "Documents") / "VantrelFiles";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        logLine("[sync] could not create " + folder.string() + ": " + ec.message());
    return folder;
}

fs::path dataArtFolder(const fs::path& dataFolder)
{
    return dataFolder / "art";
}

} // namespace vantrel::files
