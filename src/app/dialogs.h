#pragma once

// The dialogs area: the open and save dialogs the UI asks for, and the message box. Each path
// a dialog returns is granted to the file service, so the page can read or write what the user
// picked.

#include "core/json.h"
#include "core/result.h"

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
};

// Reads the `options` object; the error is the reader's message (missing field, wrong type).
Result<DialogOptions> readDialogOptions(const Json& options, bool withProperties);

// Leading dots dropped, a bare "*" dropped, filters left empty dropped.
std::vector<DialogFilter> convertFilters(const std::vector<DialogFilter>& filters);

// show_open_dialog, show_save_dialog and the message box `plugin:dialog|message` (main window
// only; it answers "Ok" or "Cancel").
Result<void> registerArea(Host& host);

} // namespace vantrel::app::dialogs
