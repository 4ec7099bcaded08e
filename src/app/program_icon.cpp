#include "app/program_icon.h"

#include "platform/folders.h"

#include <QString>

namespace vantrel::app {
namespace fs = std::filesystem;

QIcon programIcon(const fs::path& exeDir)
{
    const std::string name = std::string(platform::kAppIdentifier) + ".png";
    for (const fs::path& theme : {exeDir / "icons" / "hicolor",
                                  exeDir / ".." / "share" / "icons" / "hicolor"}) {
        QIcon icon;
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            const fs::path file = theme / folder / "apps" / name;
            std::error_code ec;
            if (fs::is_regular_file(file, ec))
                icon.addFile(QString::fromStdString(file.string()), QSize(size, size));
        }
        if (!icon.availableSizes().isEmpty())
            return icon;
    }
    return QIcon::fromTheme(QString::fromLatin1(platform::kAppIdentifier));
}

} // namespace vantrel::app
