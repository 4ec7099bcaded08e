#pragma once

// The program's icon for its windows and the tray: the theme sizes drawn at build time, found
// beside the executable (icons/hicolor in a build tree, ../share/icons/hicolor when installed),
// else the icon theme's entry of that name.

#include <QIcon>

#include <filesystem>

namespace vantrel::app {

QIcon programIcon(const std::filesystem::path& exeDir);

} // namespace vantrel::app
