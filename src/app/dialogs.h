#pragma once

// The dialogs area: the open and save dialogs the UI asks for, and the message box. Each path
// a dialog returns is granted to the file service, so the page can read or write what the user
// picked.

#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {
class Host;
}

namespace vantrel::app::dialogs {

struct DialogFilter
{
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions
{
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
    std::vector<DialogFilter> filters;
    std::vector<std::string> properties; // open dialog only
    // Save dialog only: files written beside the chosen one (a schematic's symbol files).
    std::vector<std::string> companionFiles;
};

// Reads the `options` object; the error is the reader's message (missing field, wrong type).
Result<DialogOptions> readDialogOptions(const Json& options, bool withProperties);

// The paths of the companion files beside `chosen`: plain names only (letters, digits, blank,
// "_", "-", "+", "." and no leading dot, at most 255 bytes), at most kMaxCompanions of them;
// other names are left out.
inline constexpr std::size_t kMaxCompanions = 64;
std::vector<std::string> companionPaths(const std::string& chosen, const std::vector<std::string>& names);

// Leading dots dropped, a bare "*" dropped, filters left empty dropped.
std::vector<DialogFilter> convertFilters(const std::vector<DialogFilter>& filters);

// show_open_dialog, show_save_dialog and the message box `plugin:dialog|message` (main window
// only; it answers "Ok" or "Cancel").
Result<void> registerArea(Host& host);

} // namespace vantrel::app::dialogs
