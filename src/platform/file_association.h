#pragma once

// Registers .vantrelx page bundles with the desktop for this user: a desktop entry for the
// program, a shared-mime-info package for the bundle type and the program as its default
// handler in mimeapps.list. Written only when something differs, so a usual start writes
// nothing.

#include "core/result.h"

#include <filesystem>
#include <string>

namespace vantrel::platform {

inline constexpr const char* kBundleMimeType = "application/vnd.vantrel.page";

struct AssociationPlaces
{
    std::filesystem::path dataHome;   // $XDG_DATA_HOME
    std::filesystem::path configHome; // $XDG_CONFIG_HOME
};

AssociationPlaces associationPlaces();

// An Exec= argument as the desktop-entry rules want it: quoted, with ", `, $ and \ escaped,
// then the value's own backslash escape, and % doubled.
std::string desktopExecArgument(const std::string& path);
std::string desktopEntry(const std::string& executable);
std::string mimePackage();
// The list with our default for the bundle type, everything else kept.
std::string withDefaultHandler(const std::string& mimeApps, const std::string& desktopFile);

// The desktop entry a package installs beside the executable:
// <exeDir>/../share/applications/com.vantrel.app.desktop.
std::filesystem::path installedDesktopEntry(const std::filesystem::path& executable);

// True when that entry starts this executable: its Exec names it by path, or by a bare name
// that a folder of `pathVariable` resolves to it.
bool installedEntryStarts(const std::filesystem::path& entryFile,
                          const std::filesystem::path& executable, const std::string& pathVariable);

enum class OwnEntry { Write, LeaveToInstalled };

// True when something was written (the caller logs it); the desktop caches are refreshed in
// the background then. With LeaveToInstalled (an installed program whose entry the desktop
// already has) only our default in mimeapps.list is kept, so the user's home gets no second
// desktop entry or MIME package.
Result<bool> registerFileAssociation(const AssociationPlaces& places, const std::string& executable,
                                     OwnEntry ownEntry = OwnEntry::Write);

} // namespace vantrel::platform
