/*
 * Builds one icon from the PNG sizes in the first theme folder that has some, and otherwise asks
 * the desktop's icon theme for it.
 */
#include "app/program_icon.h"

#include "platform/folders.h"

#include <QString>

namespace vantrel::app {
namespace fs = std::filesystem;

std::vector<fs::path> iconThemeFolders(const fs::path& exeDir)
{
    std::vector<fs::path> folders{exeDir / "icons" / "hicolor"};
    fs::path dir = exeDir.lexically_normal();
    // A trailing slash leaves an empty filename: "/opt/x/bin/" matches "bin" below only after its
    // parent, "/opt/x/bin", is taken.
    if (dir.filename().empty())
        dir = dir.parent_path();
    if (dir.filename() == "bin")
        folders.push_back(dir.parent_path() / "share" / "icons" / "hicolor");
    return folders;
}

QIcon programIcon(const fs::path& exeDir)
{
    const std::string name = std::string(platform::kAppIdentifier) + ".png";
    for (const fs::path& theme : iconThemeFolders(exeDir)) {
        QIcon icon;
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            const fs::path file = theme / folder / "apps" / name;
            std::error_code ec;
            if (fs::is_regular_file(file, ec))
                icon.addFile(QString::fromStdString(file.string()), QSize(size, size));
        }
        // One size found is enough to stop here, so sizes from two theme folders are never mixed.
        if (!icon.availableSizes().isEmpty())
            return icon;
    }
    return QIcon::fromTheme(QString::fromLatin1(platform::kAppIdentifier));
}

} // namespace vantrel::app
