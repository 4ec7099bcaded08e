#pragma once

// The program's icon for its windows and the tray: the theme sizes drawn at build time, found
// beside the executable (icons/hicolor, as in a build tree), or in the installed share folder
// (../share/icons/hicolor, looked at only when the executable sits in a bin folder, so a build
// tree never takes icons from the folder above it), else the icon theme's entry of that name.

#include <QIcon>

#include <filesystem>
#include <vector>

namespace vantrel::app {

// The icon theme folders to look in, in order, for an executable in exeDir.
std::vector<std::filesystem::path> iconThemeFolders(const std::filesystem::path& exeDir);

QIcon programIcon(const std::filesystem::path& exeDir);

} // namespace vantrel::app
